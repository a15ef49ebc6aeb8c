// Instruction classes of group B (jumps, loops, labels, register-compare
// branches, register, event, counter and frame-update instructions).
#include "bind.h"

namespace velmora::ir {

void register_instructions_b(py::module_ &m) { (void)m; }

}  // namespace velmora::ir
