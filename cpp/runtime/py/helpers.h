// Binding helpers shared by every extension module: Python ints and floats
// from C++ numbers, exact-type tests and machine values of plain numbers,
// raising Python errors from C++, interned names, str() of plain values.
// Header only (they need the Python headers, which the core never sees).
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/numeric.h"

namespace velmora::rt {

namespace py = pybind11;

// ---- making objects and raising -------------------------------------------
// New Python objects from C++ values (a null result raises the pending error).
inline py::object steal(PyObject *r) {
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
// A new reference to a borrowed object.
inline py::object borrow(PyObject *o) { return py::reinterpret_borrow<py::object>(o); }
// Raises the pending Python error as a C++ exception.
[[noreturn]] inline void throw_py() { throw py::error_already_set(); }
inline py::object pyint(long long v) { return steal(PyLong_FromLongLong(v)); }
inline py::object pyfloat(double v) { return steal(PyFloat_FromDouble(v)); }

// Raise the pending Python error as a C++ exception when `ok` is false.
inline void check(bool ok) {
  if (!ok) throw py::error_already_set();
}
// Raise `type` with a message.
[[noreturn]] inline void raise(PyObject *type, const char *msg) {
  PyErr_SetString(type, msg);
  throw py::error_already_set();
}
[[noreturn]] inline void raise(PyObject *type, const std::string &msg) { raise(type, msg.c_str()); }

// o.name for an interned name, raising the interpreter's error as a C++ exception.
inline py::object attr(py::handle o, PyObject *name) { return steal(PyObject_GetAttr(o.ptr(), name)); }

// o.name, or a null object when o has no such attribute (no AttributeError
// is made and dropped); any other error is raised as a C++ exception.
inline py::object optional_attr(py::handle o, PyObject *name) {
  PyObject *r = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  if (PyObject_GetOptionalAttr(o.ptr(), name, &r) < 0) throw py::error_already_set();
#else
  if (_PyObject_LookupAttr(o.ptr(), name, &r) < 0) throw py::error_already_set();
#endif
  return py::reinterpret_steal<py::object>(r);
}

// o.name = value, raising the interpreter's error as a C++ exception.
inline void set_attr(py::handle o, PyObject *name, py::handle value) {
  if (PyObject_SetAttr(o.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// o.name() and o.name(arg), the method found through the object (a
// subclass's override takes part), raising the interpreter's error as a C++
// exception.
inline py::object call_method(py::handle o, PyObject *name) { return steal(PyObject_CallMethodNoArgs(o.ptr(), name)); }
inline py::object call_method(py::handle o, PyObject *name, py::handle arg) {
  return steal(PyObject_CallMethodOneArg(o.ptr(), name, arg.ptr()));
}

// What `name` is bound to in a module namespace now, as the interpreter's
// global look-up finds it; NameError "name '<name>' is not defined" when unbound.
inline py::object namespace_value(PyObject *ns, PyObject *name) {
  PyObject *v = PyDict_GetItemWithError(ns, name);  // borrowed
  if (!v) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

// tuple(seq): the items of a sequence as they are now, which user code run
// later cannot shorten or change.
inline py::object snapshot(py::handle seq) { return steal(PySequence_Tuple(seq.ptr())); }

// An interned, immortal attribute name, made once per call site:
// `static PyObject *const k = rt::key("width");`
inline PyObject *key(const char *name) {
  PyObject *s = PyUnicode_InternFromString(name);
  if (!s) throw py::error_already_set();
  return s;  // kept for the life of the process
}

// namespace_value for a name given as a string literal: one interned key per
// literal (kept by the literal's address, made on first use, held for the process).
inline py::object namespace_value(PyObject *ns, const char *literal) {
  static auto *keys = new std::unordered_map<const char *, PyObject *>();
  auto it = keys->find(literal);
  if (it == keys->end()) it = keys->emplace(literal, key(literal)).first;
  return namespace_value(ns, it->second);
}

// The truth of o as `if o:` tests it (its __bool__ or __len__ may run user
// code), raising the interpreter's error as a C++ exception.
inline bool truth(py::handle o) {
  int r = PyObject_IsTrue(o.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// Refuse anything but a list (a subclass passes) with the TypeError
// "<what> must be a list, not <type>".
inline void require_list(py::handle o, const char *what) {
  if (!PyList_Check(o.ptr())) {
    PyErr_Format(PyExc_TypeError, "%s must be a list, not %.200s", what, Py_TYPE(o.ptr())->tp_name);
    throw py::error_already_set();
  }
}

// The same refusal as the interpreter words it for an argument of a function:
// "<fname>() argument '<arg>' must be a list, not <type>".
inline void require_list_arg(py::handle o, const char *fname, const char *arg) {
  if (!PyList_Check(o.ptr())) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a list, not %.200s", fname, arg,
                 Py_TYPE(o.ptr())->tp_name);
    throw py::error_already_set();
  }
}

// ---- plain numbers ----------------------------------------------------------
// A double for the interpreter's `x / <float>` arithmetic when x is an exact
// int or float: int operands convert as the interpreter does (OverflowError
// for an int beyond double range). False for any other type.
inline bool plain_double(py::handle x, double &out) {
  PyObject *o = x.ptr();
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (PyLong_CheckExact(o)) {
    out = PyLong_AsDouble(o);
    if (out == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  return false;
}

// The machine value of an exact float, or of an exact int within +-2**53: a
// double on which the interpreter's arithmetic and C++'s agree (beyond 2**53
// int arithmetic, such as int / int, is exact and a double's is not); false
// for anything else. Never leaves an error set.
inline bool exact_arith_double(PyObject *o, double &out) noexcept;

// The machine value of an exact int that fits int64 (no subclass, no bool);
// false for anything else. Never leaves an error set.
inline bool exact_int(PyObject *o, std::int64_t &out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}
inline bool exact_arith_double(PyObject *o, double &out) noexcept {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  std::int64_t v;
  if (!exact_int(o, v) || v > (std::int64_t{1} << 53) || v < -(std::int64_t{1} << 53)) return false;
  out = static_cast<double>(v);
  return true;
}

// The machine value of an exact float, or of an exact int the interpreter
// converts to a double without error (as `x / 1.0` would); false for anything
// else. Never leaves an error set.
inline bool exact_double(PyObject *o, double &out) noexcept {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (!PyLong_CheckExact(o)) return false;
  double d = PyLong_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = d;
  return true;
}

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
