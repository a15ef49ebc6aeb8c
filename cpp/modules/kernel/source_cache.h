// The source text of a kernel function.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::kernel {

namespace py = pybind11;

// The source text of a function as inspect.getsource gives it.
py::object function_source(py::handle func);

}  // namespace velmora::bind::kernel
