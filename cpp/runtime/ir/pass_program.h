// The program of one pass run, held as C++ data between the passes: the
// kernel's own instructions (and the group owners' copies the rules make) as
// held objects, the filler the ordering rules add (no-operations, delays,
// waveform-memory waits, jumps, stops) as records that are made into objects
// only when something outside the run could see them, and the group lists of
// the copies as lists of handles. The pass runner carries one from the rules
// to the checkers, the optimisers and the translator, as the Python object
// `program_object` makes, so that no module reads another's headers.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ir/kinds.h"
#include "core/stagerun/filler.h"
#include "runtime/ir/ir.h"
#include "runtime/py/export.h"

namespace velmora::rt {

namespace py = pybind11;

class VELMORA_RT_API PassProgram {
 public:
  using Ref = stagerun::Ref;
  using List = std::vector<Ref>;
  static constexpr Ref kNone = stagerun::kNone;

  PassProgram() = default;
  PassProgram(const PassProgram &) = delete;
  PassProgram &operator=(const PassProgram &) = delete;

  // The top-level list, in order.
  List items;

  // ---- building ------------------------------------------------------------
  // Room for `n` handles in all, made at once (a program of n handles then
  // grows its tables without copying them); never less than double the room
  // it has, so that reserving before each step keeps the growth geometric.
  void reserve(std::size_t n);
  // Holds `o` (a borrowed reference) until the program goes; its handle.
  Ref hold(PyObject *o);
  // A new filler record; its handle. `line_of`, `link`: handles of this program.
  Ref add_filler(const stagerun::Filler &f);
  // The group list of the owner `copy`, kept here (not yet set on the object).
  void keep_sub(Ref copy, List group);
  // A filler record not made yet takes `cycles` as its width (a delay the
  // rules shorten in place).
  void set_filler_cycles(Ref r, std::int64_t cycles);

  // ---- reading -------------------------------------------------------------
  std::size_t handles() const { return objs_.size(); }
  // The filler record of `r`, or null for an object. A record whose object
  // was made since keeps answering here (its `made` then holds the handle).
  // (Inline: the passes ask it of every item they walk.)
  const stagerun::Filler *filler(Ref r) const {
    if (r >= filler_at_.size() || filler_at_[r] == 0) return nullptr;
    return &fillers_[filler_at_[r] - 1];
  }
  // The object of `r` if there is one (a held object, or a filler already
  // made), else null. Borrowed: held by the program.
  PyObject *existing(Ref r) const {
    if (r >= objs_.size()) return nullptr;
    if (const stagerun::Filler *f = filler(r)) return f->made == kNone ? nullptr : objs_[f->made].ptr();
    return objs_[r].ptr();
  }
  // existing(r) for a handle known to be in range whose record, if it is
  // one, `f` is (filler(r), looked up once by the caller).
  PyObject *existing(Ref r, const stagerun::Filler *f) const {
    if (!f) return objs_[r].ptr();
    return f->made == kNone ? nullptr : objs_[f->made].ptr();
  }
  // The object of `r`, made now for a filler that has none, as the rules'
  // factory call would have made it when the rule ran (its line read from the
  // item it follows, a jump's target the object of its link). Borrowed.
  PyObject *object(Ref r);
  // The kept group list of `owner`, or null: then the owner's own ir_sub holds it.
  const List *kept_sub(Ref owner) const;
  // The IR kind and category bits of `r`; for a filler record, those of its
  // class (no object is made). (Inline for a held object: the passes ask them
  // of every item they walk.)
  ir::Kind kind(Ref r) const {
    if (r >= filler_at_.size()) return ir::Kind::none;
    const std::uint32_t at = filler_at_[r];
    if (at == 0) return kind_of(objs_[r].ptr());
    const stagerun::Filler &f = fillers_[at - 1];
    return f.made == kNone ? record_kind(f.what) : kind_of(objs_[f.made].ptr());
  }
  std::uint32_t bits(Ref r) const {
    if (r >= filler_at_.size()) return 0;
    const std::uint32_t at = filler_at_[r];
    if (at == 0) return categories(objs_[r].ptr());
    const stagerun::Filler &f = fillers_[at - 1];
    return f.made == kNone ? record_bits(f.what) : categories(objs_[f.made].ptr());
  }
  // The IR kind and the category bits of the class a record of `what` is
  // made of (the bound class of the filler table's row: no object is made;
  // the bits are kept once the IR module has bound the class).
  static ir::Kind record_kind(rules::Make what);
  static std::uint32_t record_bits(rules::Make what) {
    const auto i = static_cast<std::size_t>(what);
    if (i < kRecordClasses && record_cats_[i] != 0) return record_cats_[i];
    return learn_record_bits(what);
  }

  // ---- handing on ----------------------------------------------------------
  // Every kept group list set on its copy as a list of objects (filler made
  // as needed), in the order the copies were made.
  void give_subs();
  // The kept group list of `copy` alone set on it (no longer kept); nothing
  // for any other handle.
  void give_sub(Ref copy);
  // The objects of `list`, as a new Python list (filler made as needed).
  py::list objects(const List &list);

  // The collector's walk over the held objects, and the break of a cycle
  // (the program emptied).
  int traverse(visitproc visit, void *arg) const;
  void clear();

 private:
  static constexpr std::size_t kRecordClasses = 8;  // at least the filler table's rows
  static std::uint32_t record_cats_[kRecordClasses];  // by Make: the class's bits, 0 until known
  static std::uint32_t learn_record_bits(rules::Make what);

  std::vector<py::object> objs_;   // by handle; None for a filler record
  std::vector<std::uint32_t> filler_at_;  // by handle: record index + 1, or 0
  std::vector<stagerun::Filler> fillers_;
  // Kept group lists, in the order made; one handed on alone keeps its place
  // with kNone as its copy (skipped by give_subs).
  std::vector<std::pair<Ref, List>> subs_;
  std::vector<std::uint32_t> sub_at_;  // by handle: index in subs_ + 1, or 0
};

// A filler object as the ordering rules make it: `line` is the line value of
// the item it follows (null: none, line 0), given to the factory when it is a
// plain int and set on the made object as it is otherwise; `link` is a jump's
// target, or the item whose kernel a head wait takes (null for the others).
VELMORA_RT_API py::object make_filler(rules::Make what, std::int64_t cycles, PyObject *line, PyObject *link);

// The Python object that carries `program` from one module to the next
// (a private type; opaque to Python code).
VELMORA_RT_API py::object program_object(std::unique_ptr<PassProgram> program);
// The program an object made by program_object carries, or null for any
// other object. Borrowed: valid while `o` lives.
VELMORA_RT_API PassProgram *program_of(PyObject *o);

}  // namespace velmora::rt
