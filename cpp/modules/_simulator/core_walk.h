// The walk of a sequencer core (CoreWalk, what FakeKVXCCore.run returns):
// its layout and the step the sample view pulls with.
#pragma once

#include <cstdint>

#include "binding.h"
#include "core/simulator/walk.h"

namespace velmora::bind::simulator {

struct WalkObject {
  PyObject_HEAD
  PyObject *core;  // the core walked (owned)
  PyObject *held;  // what was handed out last, when it is a Python object
  sim::Walk *walk;  // told the duration of `held` when its consumer read it already
  bool running;
};

extern PyTypeObject *walk_type;
// MissingTriggerError (a RuntimeError): a trigger wait found no trigger.
extern PyObject *missing_trigger_error;
PyTypeObject *make_walk_type(py::module_ &m);

// A new walk of `core` (what run() returns).
py::object new_walk(PyObject *core);

// One step of a walk for the view: the instruction handed out (owned), or a
// wait of `points` samples without its object (only when `lazy_wait`), or
// nothing at the end.
struct Pulled {
  enum class Kind { Instruction, Wait, End } kind = Kind::End;
  py::object item;
  std::int64_t points = 0;
};
Pulled walk_pull(WalkObject *w, bool lazy_wait);

// Raises a failure of the walk engine as the walk's Python exception
// (ValueError, MissingTriggerError, RuntimeError or OverflowError with its text).
[[noreturn]] void raise_walk_error(const sim::WalkError &e);

}  // namespace velmora::bind::simulator
