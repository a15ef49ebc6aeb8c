// The checkers over the program of one pass run (rt::PassProgram): the lists
// one check walks, taken from the program, and the host that reads them. The
// kernel's own instructions are read as objects; a filler record answers its
// category bits, kind and timing members from the record (what its object
// would answer), and is made into its object only when an entry names it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "core/rules/program.h"
#include "modules/_checkers/filler_values.h"
#include "modules/_checkers/host.h"
#include "runtime/ir/pass_program.h"

namespace velmora::bind::checkers {

// One item of a list a check walks: an object (held), or a filler record of
// the program whose object is not made.
struct Slot {
  PyObject *obj = nullptr;  // owned; null for a record not made yet
  rt::PassProgram::Ref handle = rt::PassProgram::kNone;
  rules::Make what = rules::Make::nop;
  std::int64_t cycles = 0;
};

// The slots of one list, each object held for the whole check.
class Slots {
 public:
  Slots() = default;
  Slots(const Slots &) = delete;
  Slots &operator=(const Slots &) = delete;
  Slots(Slots &&o) noexcept : items_(std::move(o.items_)) {}
  Slots &operator=(Slots &&o) noexcept {
    std::swap(items_, o.items_);
    return *this;
  }
  ~Slots() {
    for (const Slot &s : items_) Py_XDECREF(s.obj);
  }
  // The items of a list of the program; their bits go to `bits`.
  void fill(const rt::PassProgram &program, const rt::PassProgram::List &list, std::vector<ck::Item> &bits);
  // The items of an owner's own group (any iterable, as check_ir reads it).
  void fill(PyObject *seq, std::vector<ck::Item> &bits);
  Slot &operator[](std::size_t i) { return items_[i]; }
  const Slot &operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Slot> items_;
};

// The lists one check walks, as check_ir's Snapshot holds them: list 0 is the
// top level, list g + 1 the group of the g-th top-level group owner (its kept
// group list when the program keeps one, else its ir_sub).
struct ProgramLists {
  ck::Program prog;
  std::vector<Slots> lists;
  Slot &at(const ck::ListView &l, std::size_t pos) { return lists[static_cast<std::size_t>(l.id)][pos]; }
};

// The top level of `program` and, with `groups`, the group of every
// top-level group owner.
void take(ProgramLists &s, rt::PassProgram &program, bool groups);

class ProgramHost final : public ObjectHost {
 public:
  ProgramHost(rt::PassProgram &program, ProgramLists &lists, PyObject *error, PyObject *checker)
      : ObjectHost(error, checker), program_(program), lists_(lists) {}

  ck::Num wait_time(const ck::ListView &l, std::size_t p) override { return member(Member::wait_time, l, p); }
  ck::Num overhead(const ck::ListView &l, std::size_t p) override { return member(Member::overhead, l, p); }

  // The object at `p` of list `l`; a filler record's is made now.
  PyObject *item(const ck::ListView &l, std::size_t p) override;

 private:
  ck::Num member(Member m, const ck::ListView &l, std::size_t p);
  rt::PassProgram &program_;
  ProgramLists &lists_;
};

// The object of a slot: held, or made now from its record.
PyObject *slot_object(rt::PassProgram &program, Slot &s);

}  // namespace velmora::bind::checkers
