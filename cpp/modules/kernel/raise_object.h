// Raising the object an error class returned.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::kernel {

namespace py = pybind11;

// Raises the object an error class returned, as the interpreter's `raise`
// does (an exception class is called without arguments first).
[[noreturn]] void raise_object(py::handle exc);

}  // namespace velmora::bind::kernel
