// The number of a declared register (`r: ov.Reg = 0`) as the kernel's
// symbol table holds it: an int of its own class, equal to, printed and
// hashed as the plain number, that also knows the register's name. A kernel
// function that takes a number (a count, a width, an amplitude, a channel)
// tells from it that it was given a register's name, whose value the program
// sets only when it runs, and refuses it; one that takes a register (send,
// load) takes it as the register's number.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "runtime/py/export.h"

namespace velmora::rt {

namespace py = pybind11;

// The class (made once for the process; `velmora.orvix._functions._RegisterNumber`
// names it for pickling; not part of the package's interface).
VELMORA_RT_API PyObject *register_number_type();

// A register number `number` (an exact int) of the register named `name`.
VELMORA_RT_API py::object register_number(py::handle number, py::handle name);

// Whether `x` is a register number (its class exactly, read without running code).
VELMORA_RT_API bool is_register_number(PyObject *x);

// The name of a register number (its `name`, as a str), or "?" when it has none.
VELMORA_RT_API std::string register_name(PyObject *x);

}  // namespace velmora::rt
