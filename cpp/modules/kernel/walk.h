// The compiler walk's methods of Kernel (declarations, calls, branches,
// loops), made by the walk_*.cpp files of this folder.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::kernel {

namespace py = pybind11;

// Method name -> function object (a method descriptor or a Python function),
// ready to be put into Kernel's namespace. Called once while the module
// loads: after every import and after KernelParseError, SimulateMixin and
// OrvixKernel are bound in `m`, before Kernel is made. Method descriptors
// are made again for Kernel from the same PyMethodDef, so the type they are
// made for does not matter. A name missing from the dict is absent from
// Kernel (the node visitor's generic walk then applies).
py::dict walk_methods(py::module_ &m);

}  // namespace velmora::bind::kernel
