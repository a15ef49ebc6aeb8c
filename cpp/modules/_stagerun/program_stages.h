// The stages after the rules on the program the run carries: each reaches
// its module's private entry through the module object (a missing entry,
// or an entry that answers None, means the module cannot run the stage on
// the program), and the run hands the list of objects on to the first stage
// that cannot.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>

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

// The checkers of the tuple (the run's objects in order, those it skips left
// out) on the program: the count that ran, their findings appended to
// `errors`; nothing when the module cannot.
std::optional<std::size_t> checks_on_program(const py::tuple &checkers, py::handle program, py::list &errors);
// The optimisers of the tuple on the program: the count that ran.
std::optional<std::size_t> optimizers_on_program(const py::tuple &optimizers, py::handle program);
// The translator's result on the program, or a null object when it cannot.
py::object translation_on_program(py::handle translator, py::handle program, const py::dict &keywords);

// How many filler records of the program have been made into objects.
std::size_t made_fillers(py::handle program);

}  // namespace velmora::bind::_stagerun
