// IOChannelMapping: channel names "CH1".."CH8" to indices and masks.
#include "bind.h"

namespace velmora::ir {

void bind_io_channel_mapping(py::module_ &m) { (void)m; }

}  // namespace velmora::ir
