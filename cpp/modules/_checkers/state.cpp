/*
 * Fills the one process-wide record of Python classes, error types and interned names. load_state
 * imports each source module, takes attributes from it and stores raw owned pointers in the object
 * that state() returns. A failed import or lookup throws midway and leaves the fields set so far
 * in place.
 */
#include "modules/_checkers/state.h"
#include "runtime/helpers.h"

namespace velmora::bind::checkers {

namespace {
PyObject *keep(py::object o) { return o.release().ptr(); }
// The class check comes before the release, so a refused attribute is still owned by o and its
// reference is dropped as the exception unwinds.
PyTypeObject *type_attr(py::module_ &mod, const char *name) {
  py::object o = mod.attr(name);
  if (!PyType_Check(o.ptr())) throw py::type_error(std::string(name) + " is not a class");
  return reinterpret_cast<PyTypeObject *>(o.release().ptr());
}
}  // namespace

State &state() {
  static State *s = new State();
  return *s;
}

void load_state(py::module_ &m) {
  (void)m;
  State &s = state();
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  const char *kinds[State::kKinds] = {"IRNop",    "IRDelay",   "IRWait",    "IRWaitTrig", "IRFrameRst",
                                      "IRCapture", "IRPlayImm", "IRFrame", "IREnvelope"};
  // Position in the list is the Kind bit number, so IRDelay, the second name, must land in
  // kind_cls[1].
  for (int i = 0; i < State::kKinds; ++i) s.kind_cls[i] = type_attr(ir, kinds[i]);

  py::module_ errors = py::module_::import("velmora.orvix._errors");
  s.timing_error = keep(errors.attr("TimingError"));
  s.play_error = keep(errors.attr("PlayError"));
  s.capture_error = keep(errors.attr("CaptureError"));

  py::module_ np = py::module_::import("numpy");
  s.ndarray = reinterpret_cast<PyTypeObject *>(keep(np.attr("ndarray")));
  s.numpy = keep(np);
  s.round = keep(py::module_::import("builtins").attr("round"));
  s.default_code = rt::key("0x1000");

  s.ir_sub = rt::key("ir_sub");
  s.wait_time = rt::key("wait_time");
  s.overhead = rt::key("overhead");
  s.irhead = rt::key("irhead");
  s.amp = rt::key("amp");
  s.acq_width = rt::key("acq_width");
  s.freq = rt::key("freq");
  s.envelope = rt::key("envelope");
  s.enable = rt::key("enable");
  s.max_ir_number = rt::key("max_ir_number");
  s.append = rt::key("append");
  s.init = rt::key("__init__");
}

}  // namespace velmora::bind::checkers
