// Cycle counts between Python values and the rules' `Cycles`
// (core/rules/cycles.h): the one conversion every host of the rule engines uses.
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

#include "core/rules/cycles.h"
#include "runtime/py/helpers.h"

namespace velmora::rt {

// A number of cycles from a Python value: a float as it is, an int (or
// anything with __index__) as a whole number; anything else fails as
// range() would, an int past the int64 range with an OverflowError.
inline rules::Cycles cycles_of(PyObject *v) {
  if (PyLong_CheckExact(v)) {  // the common case first: an exact int is no float
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow) throw std::overflow_error("cycle count out of range");
    return rules::Cycles::of(r);  // an exact int converts without error
  }
  if (PyFloat_Check(v)) return rules::Cycles::of_float(PyFloat_AS_DOUBLE(v));
  py::object idx = steal(PyNumber_Index(v));
  int overflow = 0;
  long long r = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
  if (overflow) throw std::overflow_error("cycle count out of range");
  if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  return rules::Cycles::of(r);
}

// The Python number of a count: a float or an int.
inline py::object py_cycles(rules::Cycles v) { return v.real ? pyfloat(v.d) : pyint(v.i); }

}  // namespace velmora::rt
