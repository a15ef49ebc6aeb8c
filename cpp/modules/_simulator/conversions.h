// Python values read into the simulator's integers, and the attributes of
// a pickled state.
#pragma once

#include <cstdint>

#include "binding.h"

namespace velmora::bind::simulator {

// Conversion of a trigger period or count: an int unchanged, another number
// truncated toward zero, anything else a TypeError naming the argument.
std::int64_t trigger_int(PyObject *value, const char *arg);
// A Python integer (or an object with __index__) as int64, OverflowError
// naming `what` when out of range.
std::int64_t index_int64(PyObject *value, const char *what);
// Puts a subclass instance's own attributes (its __dict__) into a pickled
// state under "__dict__"; nothing for an instance of `own` itself or of a
// subclass with __slots__ only.
void save_attributes(PyObject *self, PyTypeObject *own, py::dict &state);
// Sets on `self` every item of the "__dict__" entry of a pickled state
// (a dict), when it has one.
void restore_attributes(PyObject *self, PyObject *state);

}  // namespace velmora::bind::simulator
