#include "modules/_checkers/program_host.h"

#include "modules/_checkers/imports.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::checkers {

namespace {

// The items of an owner's own group (any iterable, read as check_ir reads it:
// a list or tuple without running user code).
void fill_from(PyObject *seq, Slots &out, std::vector<ck::Item> &bits) {
  py::object fast = steal(PySequence_Fast(seq, "a list of IR instructions is expected"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject **objs = PySequence_Fast_ITEMS(fast.ptr());
  out.reserve(static_cast<std::size_t>(n));
  bits.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Slot s;
    Py_INCREF(objs[i]);
    s.obj = objs[i];
    out.push_back(s);
    bits.push_back(item_of(objs[i]));
  }
}

}  // namespace

void ProgramLists::fill(const rt::PassProgram &program, const rt::PassProgram::List &list, Slots &out,
                        std::vector<ck::Item> &bits) {
  out.reserve(list.size());
  bits.reserve(list.size());
  for (const rt::PassProgram::Ref r : list) {
    Slot s;
    s.handle = r;
    const stagerun::Filler *f = program.filler(r);
    if (f && f->made == rt::PassProgram::kNone) {
      s.what = f->what;
      const auto k = static_cast<std::size_t>(f->what);
      if (!filler_known_[k]) {
        filler_bits_[k] = item_bits(program.bits(r), program.kind(r));
        filler_known_[k] = true;
      }
      bits.push_back(filler_bits_[k]);
    } else {
      PyObject *o = program.existing(r);
      if (!o) rt::raise(PyExc_RuntimeError, "the pass program has no item of a handle it lists");
      Py_INCREF(o);
      s.obj = o;
      bits.push_back(item_of(o));
    }
    out.push_back(s);
  }
}

void ProgramLists::take_top(rt::PassProgram &program) {
  items_ = program.items;
  lists.clear();
  sources_.clear();
  prog = ck::Program{};
  lists.emplace_back();
  fill(program, items_, lists[0], prog.top);
  prog.group_of.assign(items_.size(), -1);
  groups_taken_ = false;
}

bool ProgramLists::groups_unchanged(const rt::PassProgram &program) const {
  if (!groups_taken_) return false;
  std::size_t owners = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!prog.top[i].in(ck::kUnfix)) continue;
    // The groups in the order of their owners, none left without one.
    if (prog.group_of[i] != static_cast<int>(owners)) return false;
    const Source &src = sources_[owners];
    const rt::PassProgram::List *kept = program.kept_sub(items_[i]);
    if (!src.kept || !kept || *kept != src.handles) return false;
    ++owners;
  }
  return owners == sources_.size();
}

void ProgramLists::take_groups(rt::PassProgram &program) {
  // Every group a kept list, each as it was taken: the lists stand as they are
  // (as they would be taken again from what was taken before).
  if (groups_unchanged(program)) return;
  std::vector<Slots> old_lists(std::make_move_iterator(lists.begin() + 1), std::make_move_iterator(lists.end()));
  std::vector<std::vector<ck::Item>> old_groups = std::move(prog.groups);
  std::vector<Source> old_sources = std::move(sources_);
  const std::vector<int> old_group_of = prog.group_of;
  lists.resize(1);
  prog.groups.clear();
  sources_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    prog.group_of[i] = -1;
    if (!prog.top[i].in(ck::kUnfix)) continue;
    Slots slots;
    std::vector<ck::Item> bits;
    Source src;
    const int old = old_group_of[i];
    if (const rt::PassProgram::List *kept = program.kept_sub(items_[i])) {
      src.kept = true;
      src.handles = *kept;  // a copy: reading another owner's ir_sub may run user code
      if (old >= 0 && old_sources[static_cast<std::size_t>(old)].kept &&
          old_sources[static_cast<std::size_t>(old)].handles == src.handles) {
        slots = std::move(old_lists[static_cast<std::size_t>(old)]);
        bits = std::move(old_groups[static_cast<std::size_t>(old)]);
      } else {
        fill(program, src.handles, slots, bits);
      }
    } else {
      // As check_ir: the owner's ir_sub, read afresh for every check.
      py::object sub = rt::field(slot_object(program, lists[0][i]), imports().ir_sub);
      fill_from(sub.ptr(), slots, bits);
    }
    prog.group_of[i] = static_cast<int>(prog.groups.size());
    prog.groups.push_back(std::move(bits));
    lists.push_back(std::move(slots));
    sources_.push_back(std::move(src));
  }
  groups_taken_ = true;
}

void ProgramLists::refresh(rt::PassProgram &program, bool groups) {
  // An object's bits are those of its class's IR bases, which it keeps for
  // life (a __class__ assignment cannot cross the layouts of two of them).
  if (!taken_ || program.items != items_) {
    take_top(program);
    taken_ = true;
  }
  if (groups) take_groups(program);
}

void ProgramLists::keep_top(const std::vector<std::size_t> &kept, const rt::PassProgram::List &items) {
  Slots top;
  std::vector<ck::Item> bits;
  std::vector<int> group_of;
  top.reserve(kept.size());
  bits.reserve(kept.size());
  for (std::size_t p : kept) {
    Slot &s = lists[0][p];
    top.push_back(s);
    s.obj = nullptr;  // the reference moved
    bits.push_back(prog.top[p]);
    group_of.push_back(prog.group_of[p]);
  }
  lists[0] = std::move(top);
  prog.top = std::move(bits);
  prog.group_of = std::move(group_of);
  items_ = items;
}

PyObject *slot_object(rt::PassProgram &program, Slot &s) {
  if (!s.obj) {
    PyObject *o = program.object(s.handle);  // borrowed from the program
    Py_INCREF(o);
    s.obj = o;
  }
  return s.obj;
}

PyObject *ProgramHost::item(const ck::ListView &l, std::size_t p) { return slot_object(program_, lists_.at(l, p)); }

ck::Num ProgramHost::member(Member m, const ck::ListView &l, std::size_t p) {
  Slot &s = lists_.at(l, p);
  if (!s.obj) {
    // A delay's width from its record (the program's, as long as it holds it).
    const stagerun::Filler *f = s.what == rules::Make::delay ? program_.filler(s.handle) : nullptr;
    std::int64_t plain = 0;
    py::object big;
    if ((f || s.what != rules::Make::delay) && filler_value(m, s.what, f ? f->cycles : 0, plain, big))
      return big ? num(std::move(big)) : ck::Num::of(plain);
    slot_object(program_, s);  // only the object can answer
  }
  return num(m == Member::wait_time ? wait_time_of(s.obj) : overhead_of(s.obj));
}

}  // namespace velmora::bind::checkers
