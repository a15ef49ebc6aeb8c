#include "modules/_checkers/program_host.h"

#include "modules/_checkers/imports.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::checkers {

void Slots::fill(const rt::PassProgram &program, const rt::PassProgram::List &list, std::vector<ck::Item> &bits) {
  items_.reserve(items_.size() + list.size());
  bits.reserve(bits.size() + list.size());
  for (const rt::PassProgram::Ref r : list) {
    Slot s;
    s.handle = r;
    const stagerun::Filler *f = program.filler(r);
    if (f && f->made == rt::PassProgram::kNone) {
      s.what = f->what;
      s.cycles = f->cycles;
      bits.push_back(item_bits(program.bits(r), program.kind(r)));
    } else {
      PyObject *o = program.existing(r);
      if (!o) rt::raise(PyExc_RuntimeError, "the pass program has no item of a handle it lists");
      Py_INCREF(o);
      s.obj = o;
      bits.push_back(item_of(o));
    }
    items_.push_back(s);
  }
}

void Slots::fill(PyObject *seq, std::vector<ck::Item> &bits) {
  // As Refs::fill: the items of a list or tuple are read without running user code.
  py::object fast = steal(PySequence_Fast(seq, "a list of IR instructions is expected"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject **objs = PySequence_Fast_ITEMS(fast.ptr());
  items_.reserve(items_.size() + static_cast<std::size_t>(n));
  bits.reserve(bits.size() + static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Slot s;
    Py_INCREF(objs[i]);
    s.obj = objs[i];
    items_.push_back(s);
    bits.push_back(item_of(objs[i]));
  }
}

PyObject *slot_object(rt::PassProgram &program, Slot &s) {
  if (!s.obj) {
    PyObject *o = program.object(s.handle);  // borrowed from the program
    Py_INCREF(o);
    s.obj = o;
  }
  return s.obj;
}

void take(ProgramLists &s, rt::PassProgram &program, bool groups) {
  s.lists.clear();
  s.prog = ck::Program{};
  // A copy: reading an owner's ir_sub may run user code.
  const rt::PassProgram::List items = program.items;
  s.lists.emplace_back();
  s.lists[0].fill(program, items, s.prog.top);
  const std::size_t n = items.size();
  s.prog.group_of.assign(n, -1);
  if (!groups) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (!s.prog.top[i].in(ck::kUnfix)) continue;
    Slots slots;
    std::vector<ck::Item> bits;
    if (const rt::PassProgram::List *kept = program.kept_sub(items[i])) {
      const rt::PassProgram::List group = *kept;
      slots.fill(program, group, bits);
    } else {
      py::object sub = rt::field(slot_object(program, s.lists[0][i]), imports().ir_sub);
      slots.fill(sub.ptr(), bits);
    }
    s.prog.group_of[i] = static_cast<int>(s.prog.groups.size());
    s.prog.groups.push_back(std::move(bits));
    s.lists.push_back(std::move(slots));
  }
}

PyObject *ProgramHost::item(const ck::ListView &l, std::size_t p) { return slot_object(program_, lists_.at(l, p)); }

ck::Num ProgramHost::member(Member m, const ck::ListView &l, std::size_t p) {
  const Slot &s = lists_.at(l, p);
  if (!s.obj) {
    std::int64_t plain = 0;
    py::object big;
    if (filler_value(m, s.what, s.cycles, plain, big)) return big ? num(std::move(big)) : ck::Num::of(plain);
  }
  PyObject *o = item(l, p);
  return num(m == Member::wait_time ? wait_time_of(o) : overhead_of(o));
}

}  // namespace velmora::bind::checkers
