// The sequencer core object (FakeKVXCCore): its layout and the operations
// shared by its type, its walk, its trig_line and the simulator front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "binding.h"
#include "core/simulator/walk.h"
#include "jump_map.h"

namespace velmora::bind::simulator {

struct CoreObject {
  PyObject_HEAD
  PyObject *simulator, *cache, *registers, *sequence, *native_loop_reg, *event_queue;
  JumpMap *jumps;
  sim::CoreState *state;
  PyObject *trig_line_view;  // the one trig_line object, made when first read
};

extern PyTypeObject *core_type;
extern PyTypeObject *trig_line_type;
PyTypeObject *make_core_type(py::module_ &m);
void make_trig_line_type(py::module_ &m);

// The core's trig_line object (made on first use).
py::object trig_line_of(PyObject *core);

// The core behind `obj`, a FakeKVXCCore or a subclass; TypeError otherwise.
CoreObject *as_core(PyObject *obj);

// The members the walk calls on every step, as the class had them when it
// was made: a subclass that replaces one is called through the object.
struct CoreMembers {
  PyObject *process_event = nullptr, *time_to_next_trig = nullptr, *process_jump = nullptr;
};
const CoreMembers &core_members();
PyObject *k_process_event();
PyObject *k_time_to_next_trig();
PyObject *k_process_jump();

// process_event: lays out the pending trigger train (OverflowError when its
// times leave the simulator's range).
void core_lay_out(CoreObject *c);
// Samples from `clock` to the first laid-out trigger at or after it (any
// clock, negative ones included): a Python int, or None when there is none.
py::object core_distance(CoreObject *c, std::int64_t clock);
// _process_jump: the position of each instruction of the sequence.
void core_fill_jumps(CoreObject *c);
// The sequence's length and its item at `pos` (IndexError past the end).
std::int64_t core_sequence_length(CoreObject *c);
py::object core_item(CoreObject *c, std::int64_t pos);

void add_core_methods(std::vector<PyMethodDef> &methods);
int core_init(PyObject *self, PyObject *args, PyObject *kwargs);
// The constructor's parameters (the class's shown signature and docstring).
extern const rt::Signature kCoreInit;

}  // namespace velmora::bind::simulator
