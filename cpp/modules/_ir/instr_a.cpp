// Instruction classes of group A (no-operation/stop/wait, triggers, immediate
// plays, waveform-memory load/play, capture, judgement set-up).
#include "bind.h"

namespace velmora::ir {

void register_instructions_a(py::module_ &m) { (void)m; }

}  // namespace velmora::ir
