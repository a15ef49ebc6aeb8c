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
// the program whose object is not made (16 bytes: the groups of a large
// program hold tens of thousands).
struct Slot {
  PyObject *obj = nullptr;  // owned; null for a record not made yet
  rt::PassProgram::Ref handle = rt::PassProgram::kNone;
  rules::Make what = rules::Make::nop;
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
  void push_back(const Slot &s) { items_.push_back(s); }  // takes over the slot's reference
  void reserve(std::size_t n) { items_.reserve(n); }
  Slot &operator[](std::size_t i) { return items_[i]; }
  const Slot &operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Slot> items_;
};

// The lists the checks walk, as check_ir's Snapshot holds them: list 0 is the
// top level, list g + 1 the group of the g-th top-level group owner (its kept
// group list when the program keeps one, else its ir_sub). Kept from one
// check to the next: a check takes afresh only what may have changed (the top
// level when the program's differs, every group read from an ir_sub).
class ProgramLists {
 public:
  ck::Program prog;
  std::vector<Slots> lists;
  Slot &at(const ck::ListView &l, std::size_t pos) { return lists[static_cast<std::size_t>(l.id)][pos]; }

  // Up to date with `program` for a check; with `groups`, the group of every
  // top-level group owner too (a check without them reads the top level only).
  void refresh(rt::PassProgram &program, bool groups);
  // The top level after a check that kept the positions `kept` of it, which
  // the program's top level now lists.
  void keep_top(const std::vector<std::size_t> &kept, const rt::PassProgram::List &items);

 private:
  struct Source {
    bool kept = false;             // taken from a kept group list (else from the owner's ir_sub)
    rt::PassProgram::List handles;  // that kept list
  };
  // The slots and bits of a list of the program (filler records as records).
  void fill(const rt::PassProgram &program, const rt::PassProgram::List &list, Slots &out, std::vector<ck::Item> &bits);
  // The top level, taken afresh.
  void take_top(rt::PassProgram &program);
  void take_groups(rt::PassProgram &program);
  // Whether the groups taken last stand for the program's now: each a kept
  // list equal to the one taken, in its owner's order, none orphaned.
  bool groups_unchanged(const rt::PassProgram &program) const;

  bool taken_ = false;
  bool groups_taken_ = false;  // the groups were taken since the top level was
  rt::PassProgram::List items_;  // the top level the lists were taken from
  std::vector<Source> sources_;   // by group
  // Each kind of filler record's bits (those of its class), once known.
  ck::Item filler_bits_[6] = {};
  bool filler_known_[6] = {};
};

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
