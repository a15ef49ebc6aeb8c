// The one place that reads IR instruction objects for the simulator: their
// simulation flag, loop count and register, jump target, duration and samples, and the
// category tests. Everything else in the module goes through these. Fields
// are read by the runtime's one read rule (runtime/ir/ir_read.h), members
// through its dispatch, categories from its type cache.
#pragma once

#include "binding.h"
#include "core/simulator/walk.h"

namespace velmora::bind::simulator::ir {

// Takes the IR names from velmora.orvix._ir and puts them in module `m`.
void load(py::module_ &m);

PyObject *simulation_category();  // SimulationIR (borrowed, kept alive by the module)

// What the walk does with `instr`, from its sim_ir_type.
sim::Role role(PyObject *instr);
bool is_simulation(PyObject *obj);
bool is_immediate_jump(PyObject *obj);
py::object target(PyObject *instr);
py::object count(PyObject *instr);
// The loop register of a loop instruction, 0 to 3 (0 when it has none, as a
// loop made before loops had registers); ValueError for any other value.
int loop_register(PyObject *instr);
// `duration` as int64 (an int or an object with __index__).
std::int64_t duration(PyObject *instr);
py::object sim_data(PyObject *instr);
// True when the object's sim_data is the category's own (a new array of
// `duration` zeros of 64-bit floats), so the samples can be made later.
bool category_zeros(PyObject *instr);
// True when the object's duration is the IR module's own member (computed
// from its fields, no Python code of the user's), so one read serves twice.
bool builtin_duration(PyObject *instr);
// The samples and duration of a waveform-memory play of the IR module's own
// class (its waveform array and that array's size, read once); false, with
// nothing read, for any other object.
bool play_samples(PyObject *instr, py::object &samples, std::int64_t &length);
// A wait of `points` samples for `kernel`.
py::object make_wait(std::int64_t points, PyObject *kernel);
// True while IRWaitPoints keeps its own duration and samples, so that a wait
// consumed inside the module need not be made.
bool wait_points_plain();

}  // namespace velmora::bind::simulator::ir
