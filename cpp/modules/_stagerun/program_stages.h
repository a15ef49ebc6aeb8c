// The program a run carries from stage to stage (each stage reached through
// rt::run_stage, runtime/ir/stage_handover.h): the list of objects handed on
// to the first stage that cannot run on it, the groups the checkers' findings
// name, and the count of filler objects it made.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace velmora::bind::_stagerun {

namespace py = pybind11;

// Whether `working` is the program a run carries.
bool is_program(py::handle working);
// The program's top-level list as objects (filler made, every kept group
// given to its copy) in place of the program.
void hand_on(py::object &working);

// The group lists the program keeps for the copies that the checkers'
// findings name set on those copies, as the kernel sees them on lists.
void give_named_groups(py::handle program, const py::list &findings);

// How many filler records of the program have been made into objects.
std::size_t made_fillers(py::handle program);

}  // namespace velmora::bind::_stagerun
