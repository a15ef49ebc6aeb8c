// How the checkers read IR objects: the one place that knows whether a value
// comes from C++ or from the interpreter. Membership bits are read once per
// type, every list a check walks is snapshotted into a tuple before the walk
// (user code run by a read can change no list or size the walk relies on),
// and values are read through the attribute protocol, so a subclass's
// property or field applies.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "core/checkers/program.h"

namespace velmora::bind::checkers {

namespace py = pybind11;
namespace ck = velmora::checkers;

// Membership bits by type for one call; holds each type it has seen, and
// recomputes a type whose class hierarchy changed since.
class TypeBits {
 public:
  ck::Item of(PyObject *o);

 private:
  struct Seen {
    py::object type;
    unsigned int version;
    ck::Item item;
  };
  std::vector<Seen> seen_;
};

// The lists a check walks, each held as a tuple for the whole call: list 0
// is the top level, list g + 1 the group of the g-th top-level group owner.
struct Snapshot {
  ck::Program prog;
  std::vector<py::object> lists;
  TypeBits bits;
  PyObject *at(const ck::ListView &l, std::size_t pos) const {
    return PyTuple_GET_ITEM(lists[static_cast<std::size_t>(l.id)].ptr(), static_cast<Py_ssize_t>(pos));
  }
  PyObject *tuple(const ck::ListView &l) const { return lists[static_cast<std::size_t>(l.id)].ptr(); }
};

// The top level of `ir_list` and, with `groups`, the ir_sub of every
// top-level group owner.
void take(Snapshot &s, py::handle ir_list, bool groups);
// The membership bits of any object (the previous instruction of a step).
ck::Item item_of(PyObject *o);

// Timing members, through the object.
py::object wait_time_of(PyObject *o);
py::object overhead_of(PyObject *o);
py::object irhead_of(PyObject *o);

// Value limits; each is true for a violation. A value that is not a number
// (NaN) is a violation of the limit it is held against.
bool play_amp_over(PyObject *play);
bool capture_misaligned(PyObject *capture);
bool frame_freq_over(PyObject *frame);
ck::Host::Envelope envelope_info(PyObject *env);

}  // namespace velmora::bind::checkers
