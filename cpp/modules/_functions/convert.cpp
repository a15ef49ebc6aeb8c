#include "convert.h"

namespace velmora::bind::_functions {

namespace {
[[noreturn]] void refuse(PyObject *x, const char *name, const char *expected) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, expected,
               Py_TYPE(x)->tp_name);
  throw_py();
}
}  // namespace

py::object to_float(PyObject *x) {
  if (PyFloat_CheckExact(x)) return borrow(x);
  double d = PyFloat_AsDouble(x);
  if (d == -1.0 && PyErr_Occurred()) throw_py();
  return steal(PyFloat_FromDouble(d));
}

py::object to_complex(PyObject *x) {
  if (PyComplex_CheckExact(x)) return borrow(x);
  Py_complex c = PyComplex_AsCComplex(x);
  if (c.real == -1.0 && PyErr_Occurred()) throw_py();
  return steal(PyComplex_FromCComplex(c));
}

py::object to_int(PyObject *x, const char *name, bool none_ok) {
  if (PyLong_CheckExact(x) || (none_ok && x == Py_None)) return borrow(x);
  if (!PyNumber_Check(x) || PyUnicode_Check(x)) refuse(x, name, "int");
  return steal(PyNumber_Long(x));
}

void require_list_or_none(PyObject *x, const char *name) {
  if (x != Py_None && !PyList_CheckExact(x)) refuse(x, name, "list");
}

void require_exact(PyObject *x, PyTypeObject *type, const char *name, const char *expected) {
  if (Py_TYPE(x) != type) refuse(x, name, expected);
}

}  // namespace velmora::bind::_functions
