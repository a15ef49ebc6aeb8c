// The optimiser classes of velmora.orvix._optimizations: plain Python classes
// whose methods are C++ functions.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::optimizations {

namespace py = pybind11;

// BaseOptimizer, JumpImmOptimizer, PlyiAmpOptimizer.
void bind_simple(py::module_ &m, py::object base);
// PlayDDROptimizer.
void bind_play_ddr(py::module_ &m, py::object base);

}  // namespace velmora::bind::optimizations
