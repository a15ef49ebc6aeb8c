// The pass runner of velmora.orvix._stagerun: one run of a kernel's rules,
// checkers, optimisers and translator, in that order, through the pass
// classes that the kernel's pass_params names.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace velmora::bind::_stagerun {

namespace py = pybind11;

// Runs the four stages over `kernel` and returns the translator's result.
py::object run_passes(py::handle kernel);

// The keyword set of a rule or translator call: a fresh copy of the
// kernel's compile_params as it is now, then `kernel`.
py::dict keyword_set(py::handle kernel, const char *callee);
// The same from `params`, the kernel's compile_params as just read.
py::dict keyword_set_from(py::handle kernel, const py::object &params, const char *callee);

// Whether the rule object's `enable` is true (false when it has none).
bool read_enable(const py::object &rule);

// Refuses, at its kernel line, a wait of the working list whose width is
// negative or not a number (wait_limits.cpp).
void refuse_impossible_waits(py::handle kernel, py::handle working);

}  // namespace velmora::bind::_stagerun
