/*
 * Holds the Python objects the checkers use again and again: error classes, numpy, round and
 * attribute names. load_imports fills them and must run before a host reports or reads through
 * them.
 */
#include "modules/_checkers/imports.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::checkers {

namespace {
// Gives up ownership without dropping the reference, so the object stays alive for the process.
PyObject *keep(py::object o) { return o.release().ptr(); }
}  // namespace

Imports &imports() {
  // Allocated and never deleted, so no destructor touches it at exit.
  static Imports *s = new Imports();
  return *s;
}

void load_imports() {
  Imports &s = imports();

  py::module_ errors = py::module_::import("velmora.orvix._errors");
  s.timing_error = keep(errors.attr("TimingError"));
  s.play_error = keep(errors.attr("PlayError"));
  s.capture_error = keep(errors.attr("CaptureError"));

  py::module_ np = py::module_::import("numpy");
  s.ndarray = reinterpret_cast<PyTypeObject *>(keep(np.attr("ndarray")));
  s.numpy = keep(np);
  s.round = keep(py::module_::import("builtins").attr("round"));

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
}

}  // namespace velmora::bind::checkers
