#include "modules/_checkers/state.h"

namespace velmora::bind::checkers {

namespace {
PyObject *intern(const char *s) {
  PyObject *o = PyUnicode_InternFromString(s);
  if (!o) throw py::error_already_set();
  return o;
}
PyObject *keep(py::object o) { return o.release().ptr(); }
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
  for (int i = 0; i < State::kKinds; ++i) s.kind_cls[i] = type_attr(ir, kinds[i]);

  py::module_ errors = py::module_::import("velmora.orvix._errors");
  s.timing_error = keep(errors.attr("TimingError"));
  s.play_error = keep(errors.attr("PlayError"));
  s.capture_error = keep(errors.attr("CaptureError"));

  py::module_ np = py::module_::import("numpy");
  s.ndarray = reinterpret_cast<PyTypeObject *>(keep(np.attr("ndarray")));
  s.numpy = keep(np);
  s.round = keep(py::module_::import("builtins").attr("round"));
  s.default_code = intern("0x1000");

  s.ir_sub = intern("ir_sub");
  s.wait_time = intern("wait_time");
  s.overhead = intern("overhead");
  s.irhead = intern("irhead");
  s.amp = intern("amp");
  s.acq_width = intern("acq_width");
  s.freq = intern("freq");
  s.envelope = intern("envelope");
  s.enable = intern("enable");
  s.max_ir_number = intern("max_ir_number");
  s.append = intern("append");
  s.init = intern("__init__");
}

}  // namespace velmora::bind::checkers
