// Building the kernel module's classes: the builders each file defines, and
// the Python-visible __init__ and properties they install.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"

namespace velmora::bind::kernel {

namespace py = pybind11;

// Class builders (classes.cpp, scopes.cpp, entry_points.cpp)
void build_classes(py::module_ &m);
void build_scope_classes(py::module_ &m, py::handle kernel_cls);
py::object build_mixin(py::module_ &m);
void build_entry_points(py::module_ &m);

// A Python function `def __init__(<sig's parameters>): _c(<them>)` installed
// as cls's __init__, `_c` the C function of `def` (made from `sig`, which
// names `self` as its first parameter): the constructor binds, shows and
// refuses arguments as one written in Python.
void add_python_init(py::handle cls, PyMethodDef *def, const rt::Signature &sig);
// A property of cls whose getter (and setter, when given) are C functions.
void add_property(py::handle cls, const char *name, PyMethodDef *getter, PyMethodDef *setter, py::handle module);

}  // namespace velmora::bind::kernel
