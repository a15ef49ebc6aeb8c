// Registration of the instruction classes, family by family.
#include "text_operands.h"

namespace velmora::ir {

void bind_wait(py::module_ &m);
void bind_trigger(py::module_ &m);
void bind_play(py::module_ &m);
void bind_waveform_memory(py::module_ &m);
void bind_capture(py::module_ &m);
void bind_judgement(py::module_ &m);

void register_instructions(py::module_ &m) {
  bind_wait(m);
  bind_trigger(m);
  bind_play(m);
  bind_waveform_memory(m);
  bind_capture(m);
  bind_judgement(m);
  control::bind_jumps(m);
  control::bind_branches(m);
  control::bind_registers(m);
  control::bind_events(m);
  control::bind_frame_updates(m);
  control::bind_counters(m);
}

}  // namespace velmora::ir
