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

// Whether the rule object's `enable` is true (false when it has none).
bool read_enable(const py::object &rule);

// Runs the rule objects on a program held by the run when each is one of the
// rules module's own and every instruction of `working` the IR module's own
// (rules_route.cpp): `working` becomes the list of the rules run, ddr_enabled
// is set as they set enable, and the result is how many ran, from the first;
// 0, with nothing done, when the route is not open. When it stops early (a
// rule class changed while the run read the settings), next_keywords holds
// the keyword set already read for the next rule's call.
std::size_t rules_on_program(py::handle kernel, const std::vector<py::object> &rules, py::object &working,
                             bool &ddr_enabled, py::object &next_keywords);

// Refuses, at its kernel line, a wait of the working list whose width is
// negative or not a number (wait_limits.cpp).
void refuse_impossible_waits(py::handle kernel, py::handle working);

}  // namespace velmora::bind::_stagerun
