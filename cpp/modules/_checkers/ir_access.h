// How the checkers read IR objects. Membership bits come from the runtime's
// type cache (categories, and the checkers' kinds of core/checkers), every
// list a check walks is held before the walk (user code run by a read can
// change no list or size the walk relies on), and values are read by the
// runtime's one field-read rule (runtime/ir/ir_read.h) and timing members by its
// dispatch; the limits they are held to are the core's
// (core/checkers/value_limits.h).
#pragma once

#include <pybind11/pybind11.h>

#include <span>
#include <utility>
#include <vector>

#include "core/checkers/program.h"

namespace velmora::bind::checkers {

namespace py = pybind11;
namespace ck = velmora::checkers;

// Owned references to the items of one list, taken before a walk (plain
// C++ storage: no object the garbage collector has to track).
class Refs {
 public:
  Refs() = default;
  Refs(const Refs &) = delete;
  Refs &operator=(const Refs &) = delete;
  Refs(Refs &&o) noexcept : items_(std::move(o.items_)) {}
  Refs &operator=(Refs &&o) noexcept {
    std::swap(items_, o.items_);
    return *this;
  }
  ~Refs() {
    for (PyObject *o : items_) Py_DECREF(o);
  }
  // The items of any iterable (a list or tuple is read without running user
  // code); with `items`, each item's membership bits go there on the way.
  void fill(PyObject *seq, std::vector<ck::Item> *items = nullptr);
  std::size_t size() const { return items_.size(); }
  PyObject *operator[](std::size_t i) const { return items_[i]; }
  std::span<PyObject *const> span() const { return items_; }
  // A new list of the items.
  py::object to_list() const;

 private:
  std::vector<PyObject *> items_;
};

// The lists a check walks, each held for the whole call: list 0 is the top
// level, list g + 1 the group of the g-th top-level group owner.
struct Snapshot {
  ck::Program prog;
  std::vector<Refs> lists;
  PyObject *at(const ck::ListView &l, std::size_t pos) const { return lists[static_cast<std::size_t>(l.id)][pos]; }
  const Refs &refs(const ck::ListView &l) const { return lists[static_cast<std::size_t>(l.id)]; }
};

// The top level of `ir_list` and, with `groups`, the ir_sub of every
// top-level group owner.
void take(Snapshot &s, py::handle ir_list, bool groups);
// The membership bits of any object (the previous instruction of a step).
ck::Item item_of(PyObject *o);
// The membership bits of an item of the runtime's category bits and kind.
ck::Item item_bits(std::uint32_t cats, ir::Kind kind);

// Timing members, through the object.
py::object wait_time_of(PyObject *o);
py::object overhead_of(PyObject *o);
py::object irhead_of(PyObject *o);

// Value limits; each is true for a violation. A value that is not a number
// (NaN) is a violation of the limit it is held against.
bool play_amp_over(PyObject *play);
bool capture_misaligned(PyObject *capture);
// What the capture-width finding adds to its message: the divisor, and the
// width as read (" by 16 ns: the acquisition width 1e-08 s is 10 ns").
py::object capture_width_detail(PyObject *capture);
bool frame_freq_over(PyObject *frame);
ck::Host::Envelope envelope_info(PyObject *env);

}  // namespace velmora::bind::checkers
