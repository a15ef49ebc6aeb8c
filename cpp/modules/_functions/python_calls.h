// Calls the function library makes into Python: a function with its
// arguments, an IR class of the module namespace, and extending the
// kernel's instruction list.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::bind::_functions {

namespace py = pybind11;

// cls(*args) / cls(*args, kernel=kernel) for an IR class named in the module.
py::object make_ir(const char *cls, std::initializer_list<PyObject *> args, PyObject *kernel = nullptr);
py::object call(PyObject *fn, std::initializer_list<PyObject *> args);
// Extend `target` (the kernel's instruction list) with the items of `items`:
// a plain list grows in one step; anything else through its own `extend`.
void extend_list(PyObject *target, PyObject *items);

}  // namespace velmora::bind::_functions
