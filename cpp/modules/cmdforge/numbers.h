// Number conversions of settings and record fields, as Python's float(),
// round() and int() give them, with plain numbers taken without a call;
// and the value of a QNumber box.
#pragma once

#include "module_state.h"

namespace velmora::bind::cmdforge {

using rt::exact_int;                              // plain int that fits int64
bool exact_number(PyObject *o, double &d);        // plain float, or plain int within 2^53
double as_double(PyObject *o);                    // PyFloat_AsDouble, raising
double float_of(PyObject *o);                     // float(o), raising
py::object round_obj(PyObject *q);                // round(q) -> int
py::object round_quotient_obj(PyObject *a, PyObject *b);  // round(a / b)
py::object trunc_obj(PyObject *q);                // int(q)

// QNumber: value of a box when o is exactly a box, else null (borrowed).
PyObject *qnumber_value(PyObject *o);

}  // namespace velmora::bind::cmdforge
