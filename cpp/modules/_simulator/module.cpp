// velmora.orvix._simulator: the timing simulator of a simulating kernel.
#include "core_walk.h"
#include "front.h"
#include "ir_access.h"
#include "sample_view.h"
#include "sequencer_core.h"

namespace velmora::bind::simulator {
namespace {
void init_module(py::module_ &m) {
  m.doc() = "Timing simulator: the samples a kernel plays, without the instrument.";
  // Runs before the types are made, so an IR module whose flags differ stops the import early, and
  // the record behind the ir functions is already filled.
  ir::load(m);
  make_trig_line_type(m);
  make_core_type(m);
  make_walk_type(m);
  make_view_type(m);
  bind_slice_text(m);
  bind_front(m);
  m.attr("__all__") = py::make_tuple("SimulatorMeta", "BaseSimulator", "WaveTimingSimulator", "FakeKVXCCore",
                                     "WaveTimingWrapper", "MissingTriggerError");
}
}  // namespace
}  // namespace velmora::bind::simulator

// pybind11 turns a C++ exception from init_module into a failed import.
PYBIND11_MODULE(_simulator, m) { velmora::bind::simulator::init_module(m); }
