// Binding helpers shared by every extension module (header only: they need
// the Python headers, which the core library never sees).
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "core/numeric.h"

namespace velmora::rt {

namespace py = pybind11;

// The interpreter's refusal of an argument of the wrong exact type.
[[noreturn]] inline void raise_arg_type(const char *arg, const char *expected, py::handle got) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
               expected, Py_TYPE(got.ptr())->tp_name);
  throw py::error_already_set();
}

// Exact-type check (no subclass, no None).
inline void require_exact(py::handle obj, PyTypeObject *type, const char *arg, const char *expected) {
  if (Py_TYPE(obj.ptr()) != type) raise_arg_type(arg, expected, obj);
}

// A Python int from an integral double, with round()'s errors for NaN and inf.
inline py::object integral_double_to_pyint(double v) {
  if (std::isnan(v)) {
    PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
    throw py::error_already_set();
  }
  if (std::isinf(v)) {
    PyErr_SetString(PyExc_OverflowError, "cannot convert float infinity to integer");
    throw py::error_already_set();
  }
  std::int64_t i;
  if (num::to_int64(v, i) == num::IntStatus::ok) return py::reinterpret_steal<py::object>(PyLong_FromLongLong(i));
  PyObject *r = PyLong_FromDouble(v);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// round(x) for a double: a Python int, halves to even.
inline py::object round_to_pyint(double x) { return integral_double_to_pyint(num::round_half_even(x)); }

// int(x) for a double: truncation toward zero.
inline py::object trunc_to_pyint(double x) {
  return integral_double_to_pyint(std::isfinite(x) ? std::trunc(x) : x);
}

// str(x) for a double, made in C++.
inline py::str float_to_pystr(double x) {
  char buf[40];
  std::size_t n = num::format_float(x, buf);
  return py::reinterpret_steal<py::str>(PyUnicode_FromStringAndSize(buf, static_cast<Py_ssize_t>(n)));
}

// Append str(v) of a Python int or float to a std::string without calling
// into Python when the value is a plain int that fits int64 or a plain float.
// Anything else (subclasses, big ints, other types) goes through str().
inline void append_str(std::string &out, py::handle v) {
  PyObject *o = v.ptr();
  if (PyFloat_CheckExact(o)) {
    char buf[40];
    out.append(buf, num::format_float(PyFloat_AS_DOUBLE(o), buf));
    return;
  }
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow && !(i == -1 && PyErr_Occurred())) {
      char buf[24];
      out.append(buf, num::format_int(i, buf));
      return;
    }
    PyErr_Clear();
  }
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t n;
    const char *s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw py::error_already_set();
    out.append(s, static_cast<std::size_t>(n));
    return;
  }
  py::str s = py::str(v);
  Py_ssize_t n;
  const char *c = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!c) throw py::error_already_set();
  out.append(c, static_cast<std::size_t>(n));
}

// Leaked static object: never destroyed after interpreter shutdown.
template <class T>
T &leak(T *p) {
  return *p;
}

}  // namespace velmora::rt
