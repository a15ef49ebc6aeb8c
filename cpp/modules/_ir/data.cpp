// Data-definition IR: envelopes, arbitrary waveforms, demodulation waves,
// waveforms and frequency lists.
#include "bind.h"
#include "text.h"

namespace velmora::ir {

void bind_data(py::module_ &m) { (void)m; }

}  // namespace velmora::ir
