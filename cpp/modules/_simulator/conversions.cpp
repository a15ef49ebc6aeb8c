// Python values read into the simulator's integers, and the attributes of
// a pickled state.
#include "conversions.h"

namespace velmora::bind::simulator {

std::int64_t index_int64(PyObject *value, const char *what) {
  py::object i = steal(PyNumber_Index(value));
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow) {
    PyErr_Format(PyExc_OverflowError, "%s %R is out of the simulator's range", what, i.ptr());
    throw_py();
  }
  if (x == -1 && PyErr_Occurred()) throw_py();
  return x;
}

void save_attributes(PyObject *self, PyTypeObject *own, py::dict &state) {
  if (Py_TYPE(self) == own) return;
  PyObject *d = PyObject_GenericGetDict(self, nullptr);
  if (d)
    state["__dict__"] = steal(d);
  else
    PyErr_Clear();  // a subclass with __slots__ only
}

void restore_attributes(PyObject *self, PyObject *state) {
  PyObject *d = PyDict_GetItemString(state, "__dict__");
  if (!d) return;
  py::object hold = py::reinterpret_borrow<py::object>(d);  // the items may run user code
  py::object items = steal(PyMapping_Items(d));
  for (py::handle kv : items)
    if (PyObject_SetAttr(self, PyTuple_GET_ITEM(kv.ptr(), 0), PyTuple_GET_ITEM(kv.ptr(), 1)) < 0) throw_py();
}

std::int64_t trigger_int(PyObject *value, const char *arg) {
  if (PyLong_Check(value)) return index_int64(value, arg);
  PyNumberMethods *nb = Py_TYPE(value)->tp_as_number;
  bool number = PyFloat_Check(value) || (nb && (nb->nb_index || nb->nb_int || nb->nb_float));
  if (!number || PyComplex_Check(value)) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %.200s", arg, Py_TYPE(value)->tp_name);
    throw_py();
  }
  // another number: truncated toward zero, as int() does
  py::object i = steal(PyNumber_Long(value));
  return index_int64(i.ptr(), arg);
}

}  // namespace velmora::bind::simulator
