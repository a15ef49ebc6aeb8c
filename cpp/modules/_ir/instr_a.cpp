// Instruction classes of group A (no-operation/stop/wait, triggers, immediate
// plays, waveform-memory load/play, capture, judgement set-up).
#include "ir_module.h"

namespace velmora::ir {

void bind_instr_a_wait(py::module_ &m);
void bind_instr_a_trigger(py::module_ &m);
void bind_instr_a_play(py::module_ &m);
void bind_instr_a_capture(py::module_ &m);

void register_instructions_a(py::module_ &m) {
  bind_instr_a_wait(m);
  bind_instr_a_trigger(m);
  bind_instr_a_play(m);
  bind_instr_a_capture(m);
}

}  // namespace velmora::ir
