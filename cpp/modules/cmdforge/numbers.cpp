/*
 * Converts Python numbers with C++ shortcuts for plain values and Python's number protocol for
 * other objects. Rounding a quotient combines the two: exact_number admits both operands to a C++
 * division, otherwise true division feeds round_obj.
 */
#include "numbers.h"

#include <cstdint>

namespace velmora::bind::cmdforge {

bool exact_number(PyObject *o, double &d) {
  if (PyFloat_CheckExact(o)) {
    d = PyFloat_AS_DOUBLE(o);
    return true;
  }
  std::int64_t v;
  // Past 2^53 doubles skip integers: 9007199254740993 would become 9007199254740992, so larger
  // magnitudes are refused.
  if (exact_int(o, v) && v <= (std::int64_t(1) << 53) && v >= -(std::int64_t(1) << 53)) {
    d = static_cast<double>(v);
    return true;
  }
  return false;
}

double as_double(PyObject *o) {
  double d = PyFloat_AsDouble(o);
  // -1.0 is also a valid result, so only a pending error marks failure.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

double float_of(PyObject *o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  py::object f = steal(PyNumber_Float(o));
  return PyFloat_AS_DOUBLE(f.ptr());
}

py::object round_obj(PyObject *q) {
  if (PyFloat_CheckExact(q)) return rt::round_to_pyint(PyFloat_AS_DOUBLE(q));
  return steal(PyObject_CallOneArg(st().builtin_round, q));
}

py::object round_quotient_obj(PyObject *a, PyObject *b) {
  double x, y;
  if (exact_number(a, x) && exact_number(b, y)) {
    // C++ would yield infinity or NaN where Python raises.
    if (y == 0.0) {
      PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
      throw py::error_already_set();
    }
    return rt::round_to_pyint(x / y);
  }
  py::object q = steal(PyNumber_TrueDivide(a, b));
  return round_obj(q.ptr());
}

py::object trunc_obj(PyObject *q) {
  if (PyFloat_CheckExact(q)) return rt::trunc_to_pyint(PyFloat_AS_DOUBLE(q));
  return steal(PyNumber_Long(q));
}

PyObject *qnumber_value(PyObject *o) {
  // A subclass may redefine value, so only the exact type qualifies.
  if (reinterpret_cast<PyObject *>(Py_TYPE(o)) != st().qnumber) return nullptr;
  PyObject *d = PyObject_GenericGetDict(o, nullptr);
  if (!d) {
    PyErr_Clear();
    return nullptr;
  }
  PyObject *v = dict_get(d, st().n.value);  // borrowed; the box holds it
  Py_DECREF(d);
  return v;
}

}  // namespace velmora::bind::cmdforge
