// Conversions of the typed parameters of the kernel functions: float and
// complex through the interpreter's number protocol, int unchanged for an
// exact int and through int() for any other number, lists of the exact type.
//
// Where a parameter takes a number, what is not one is refused at the call
// (hence at its kernel statement), never taken as another value: a declared
// register's name (its number is not its value), a bool, an array, a count
// or channel that is not whole, a channel outside the instrument.
#pragma once

#include <string>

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

// How a refusal shows a value: a number as str() gives it (2.5, not
// np.float64(2.5)), anything else as repr(); "a <type> object" when that raises.
std::string shown(PyObject *x);

// The shape of a numpy array (its repr, "(2, 64)") when its number of
// dimensions is not `dims`; empty for such an array and for anything else.
std::string shape_unless(PyObject *x, long dims);

// One parameter that takes a number, as the refusals name it: the function
// and what the parameter is ("loop", "the count").
struct Param {
  const char *fn;
  const char *what;
};

// Refuses, where a number goes, a declared register's number (TypeError
// naming the register and ov.Int / ov.Var), a bool (TypeError) and a numpy
// array of one or more dimensions (TypeError). Nothing is converted.
void refuse_non_number(PyObject *x, const Param &p);
// refuse_non_number, then to_float / to_complex.
py::object number_float(PyObject *x, const Param &p);
py::object number_complex(PyObject *x, const Param &p);
// refuse_non_number, then a whole number as an exact int: an int, an integer
// (numpy's too) through __index__, a number with no fraction (1e3) through
// float(); a fraction is refused (ValueError, naming it), and so are NaN
// (ValueError) and an infinity (OverflowError). Anything else raises
// to_int's TypeError for `name`.
py::object whole_number(PyObject *x, const Param &p, const char *name);
// The channel numbers of a capture or judgement: None gives all eight; a list
// (`tuple_ok`: or a tuple) is read once and each entry must be a whole number
// 0 to 7 (a register, a bool, a fraction, a text refused; ValueError naming
// a number outside). A new list of exact ints. Anything else:
// "Argument 'freq_list' has incorrect type (expected list, got <type>)".
py::object channel_list(PyObject *x, const char *fn, bool tuple_ok);

}  // namespace velmora::bind::_functions
