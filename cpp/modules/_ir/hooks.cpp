// Private hooks of the module for tests and benchmarks (not exported).
#include "bind.h"

namespace velmora::ir {

void bind_private_hooks(py::module_ &m) { (void)m; }

}  // namespace velmora::ir
