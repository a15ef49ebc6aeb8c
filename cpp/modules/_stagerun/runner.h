// The pass runner of velmora.orvix._stagerun: one run of a kernel's rules,
// checkers, optimisers and translator, in that order, through the pass
// classes that the kernel's pass_params names.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::_stagerun {

namespace py = pybind11;

// Runs the four stages over `kernel` and returns the translator's result.
py::object run_passes(py::handle kernel);

// Refuses, at its kernel line, a wait of the working list whose width is
// negative or not a number (wait_limits.cpp).
void refuse_impossible_waits(py::handle kernel, py::handle working);

}  // namespace velmora::bind::_stagerun
