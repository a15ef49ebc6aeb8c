#include "convert.h"

namespace velmora::bind::_functions {

namespace {
[[noreturn]] void refuse(PyObject *x, const char *name, const char *expected) { rt::raise_arg_type(name, expected, x); }
}  // namespace

py::object to_float(PyObject *x) {
  if (PyFloat_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
  double d = PyFloat_AsDouble(x);
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return rt::steal(PyFloat_FromDouble(d));
}

py::object to_complex(PyObject *x) {
  if (PyComplex_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
  Py_complex c = PyComplex_AsCComplex(x);
  if (c.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return rt::steal(PyComplex_FromCComplex(c));
}

py::object to_int(PyObject *x, const char *name, bool none_ok) {
  if (PyLong_CheckExact(x) || (none_ok && x == Py_None)) return py::reinterpret_borrow<py::object>(x);
  if (!PyNumber_Check(x) || PyUnicode_Check(x)) refuse(x, name, "int");
  return rt::steal(PyNumber_Long(x));
}

void require_list_or_none(PyObject *x, const char *name) {
  if (x != Py_None && !PyList_CheckExact(x)) refuse(x, name, "list");
}


}  // namespace velmora::bind::_functions
