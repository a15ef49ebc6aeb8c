// Until the walk's files are here: no walk methods.
#include "walk.h"

namespace velmora::bind::kernel {

py::dict walk_methods(py::module_ &) { return py::dict(); }

}  // namespace velmora::bind::kernel
