// Conversions of the typed parameters of the kernel functions: float and
// complex through the interpreter's number protocol, int unchanged for an
// exact int and through int() for any other number, lists of the exact type.
#pragma once

#include "module_state.h"

namespace velmora::bind::_functions {

// float(x) for a number (TypeError for anything else, strings included).
py::object to_float(PyObject *x);
// complex(x) for a number (TypeError for anything else).
py::object to_complex(PyObject *x);
// An exact int unchanged, another number through int(); anything else raises
// "Argument '<name>' has incorrect type (expected int, got <type>)". With
// `none_ok`, None passes unchanged.
py::object to_int(PyObject *x, const char *name, bool none_ok = false);
// None or exactly a list, else "Argument '<name>' has incorrect type (expected list, got <type>)".
void require_list_or_none(PyObject *x, const char *name);
// Exactly `type`, else the same message with `expected`.
using rt::require_exact;

}  // namespace velmora::bind::_functions
