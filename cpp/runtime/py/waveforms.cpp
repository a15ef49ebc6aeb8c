// The optional waveform package's import and flag (waveforms.h).
#include "runtime/py/waveforms.h"

#include "runtime/py/helpers.h"

namespace velmora::rt {

// Settles once, at import, whether the optional package is there and records the answer as a flag;
// later calls go by that flag in the module's dict alone, not by whether the import worked.
void import_waveforms(py::module_ &m) {
  PyObject *wf = PyImport_ImportModule("waveforms");
  if (wf) {
    m.attr("wf") = py::reinterpret_steal<py::object>(wf);
    m.attr("HAS_WAVEFORM") = py::bool_(true);
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw py::error_already_set();
  PyErr_Clear();
  m.attr("HAS_WAVEFORM") = py::bool_(false);
}

bool has_waveforms(PyObject *module_dict) {
  static PyObject *const flag_name = key("HAS_WAVEFORM");
  // The result is borrowed, and null means either a missing name or a failed look-up, so the error
  // indicator has to tell the two apart.
  PyObject *flag = PyDict_GetItemWithError(module_dict, flag_name);
  if (!flag) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return false;
  }
  py::object hold = py::reinterpret_borrow<py::object>(flag);  // the truth test may run user code
  int r = PyObject_IsTrue(hold.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

}  // namespace velmora::rt
