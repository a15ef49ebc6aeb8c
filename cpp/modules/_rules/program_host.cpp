// ProgramHost: the kernel's instructions through the rules module's host, the filler as the program's records.
#include "program_host.h"

#include <stdexcept>

#include "core/ir/filler_table.h"
#include "runtime/ir/cycles.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_class_guard.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/ir/pass_program.h"

namespace velmora::bind::rules {

namespace {

// One object of each filler class, made once as a record would be made: that
// its class still makes its objects so is part of the test below.
PyObject *sample(engine::Make what) {
  static PyObject *made[ir::kFillerCount] = {};
  PyObject *&o = made[static_cast<std::size_t>(what)];
  if (!o) {
    if (what == engine::Make::head_wait) throw std::logic_error("the head wait is no record");
    PyObject *link = what == engine::Make::jump ? sample(engine::Make::nop) : nullptr;
    o = rt::make_filler(what, 1, nullptr, link).release().ptr();
  }
  return o;  // kept for the life of the process
}

// Whether the class of `what` is still as the IR module made it (the
// runtime's guard of the class): then every record answers what its object
// would answer, and making that object later runs no user code and cannot
// fail. The sample is made only for a class as made (its making can then not
// fail); as made, its class must find nothing for any field its factory sets
// (they live in the instance dict) and watch every one of them.
bool plain_class(engine::Make what) {
  if (what == engine::Make::head_wait) return false;  // made at once, never kept as a record
  const ir::Kind k = engine::made_kind(what);
  const rt::ClassGuard &g = rt::ir_class_guard(k);
  if (!g.unchanged()) return false;
  static signed char fields_plain[ir::kFillerCount] = {};  // 0: not looked at yet, 1 / -1
  signed char &fp = fields_plain[static_cast<std::size_t>(what)];
  PyObject *o = sample(what);
  if (fp == 0) {
    bool plain = true;
    if (PyObject *d = PyObject_GenericGetDict(o, nullptr)) {
      Py_ssize_t pos = 0;
      PyObject *name, *v;
      while (plain && PyDict_Next(d, &pos, &name, &v)) plain = g.watches(name) && !g.as_made(name);
      Py_DECREF(d);
    } else {
      PyErr_Clear();
      plain = false;
    }
    fp = plain ? 1 : -1;
  }
  return fp > 0 && Py_TYPE(o) == g.type() && rt::exact(o);
}

}  // namespace

void keep_filler_classes() {
  for (const ir::FillerRecord &rec : ir::kFillers)
    if (rec.what != engine::Make::head_wait)
      rt::ir_class_guard(rec.kind);  // made as the IR module made the class (or already)
}

ProgramHost::ProgramHost() : RulesHost(nullptr) {}

Ref ProgramHost::real(Ref r) {
  if (auto it = unseen_tags_.empty() ? unseen_tags_.end() : unseen_tags_.find(r); it != unseen_tags_.end()) {
    // A record's tag is read at last: its object is made, and its tag stands for it from now on.
    if (program().filler(it->second)) it->second = RulesHost::get(real(it->second), engine::Field::tag);
    return it->second;
  }
  const stagerun::Filler *f = program().filler(r);
  if (!f) return r;
  if (f->made == engine::kNone) program().object(r);  // made as the rule's factory call would have made it
  return program().filler(r)->made;                    // looked up again: making may grow the tables
}

const stagerun::Filler *ProgramHost::answering(Ref r) {
  const stagerun::Filler *f = program().filler(r);
  if (!f || f->made != engine::kNone || f->what == engine::Make::head_wait) return nullptr;
  return plain_class(f->what) ? f : nullptr;
}

engine::Cycles ProgramHost::count(Ref r, engine::Count c) {
  if (const stagerun::Filler *f = answering(r)) {
    // The members of its class, as the filler table gives them.
    std::int64_t v = 0;
    if (c == engine::Count::overhead) return engine::Cycles::of(ir::filler(f->what).overhead);
    if (c == engine::Count::wait_time && ir::filler_wait_time(f->what, f->cycles, v)) return engine::Cycles::of(v);
  }
  return RulesHost::count(real(r), c);
}

Ref ProgramHost::get(Ref r, engine::Field f) {
  if (answering(r)) {
    if (f == engine::Field::kernel) return hold(Py_None);  // filler is made without a kernel
    if (f == engine::Field::tag) {
      // A stand-in until something needs the tag itself (a write, a comparison with no text).
      const Ref stand_in = hold(rt::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))));
      unseen_tags_.emplace(stand_in, r);
      return stand_in;
    }
  }
  return RulesHost::get(real(r), f);
}

bool ProgramHost::field_is_none(Ref r, engine::Field f) {
  // A record's kernel is None, as get answers it; its other fields are read as get reads them.
  if (f == engine::Field::kernel && answering(r)) return true;
  if (answering(r) && f == engine::Field::tag) return false;  // get's stand-in, never None
  return RulesHost::field_is_none(real(r), f);
}

bool ProgramHost::equal(Ref a, Ref b) {
  // The record whose tag `t` stands in for, while that record has no object.
  auto record_of = [&](Ref t) -> Ref {
    auto it = unseen_tags_.find(t);
    if (it == unseen_tags_.end()) return engine::kNone;
    const stagerun::Filler *f = program().filler(it->second);
    return f && f->made == engine::kNone ? it->second : engine::kNone;
  };
  const Ref ra = record_of(a), rb = record_of(b);
  if (ra != engine::kNone && rb != engine::kNone) return ra == rb;  // fresh tags of two objects differ
  if (ra != engine::kNone || rb != engine::kNone) {
    // A tag not drawn yet equals no text that exists now.
    PyObject *other = obj(real(ra != engine::kNone ? b : a));
    if (PyUnicode_CheckExact(other)) return false;
  }
  return RulesHost::equal(real(a), real(b));
}

List ProgramHost::real_items(const List &items) {
  List out;
  out.reserve(items.size());
  for (Ref r : items) out.push_back(real(r));
  return out;
}

std::uint32_t ProgramHost::bits(Ref r) {
  // (Asked of every item by nearly every rule: one look at the program's tables.)
  const rt::PassProgram &p = program();
  const stagerun::Filler *f = p.filler(r);
  if (f && f->made == engine::kNone) {
    // A record's bits are its class's: no object is made for them.
    const auto w = static_cast<std::size_t>(f->what);
    if (w < std::size(record_rule_bits_) && record_rule_bits_[w]) return record_rule_bits_[w];
    const std::uint32_t b = rule_bits(rt::PassProgram::record_bits(f->what), rt::PassProgram::record_kind(f->what));
    if (w < std::size(record_rule_bits_)) record_rule_bits_[w] = b;
    return b;
  }
  PyObject *o = r < p.handles() ? p.existing(r, f) : nullptr;
  if (!o) throw std::logic_error("a filler record read as an object");
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(o));
  return rule_bits(ti.cats, ti.kind);
}

std::uintptr_t ProgramHost::identity(Ref r) {
  // A record's identity is odd: no object's address is.
  if (const stagerun::Filler *f = program().filler(r); f && f->made == engine::kNone)
    return (static_cast<std::uintptr_t>(r) << 1) | 1u;
  return RulesHost::identity(real(r));
}

void ProgramHost::sub(Ref owner, List &out) {
  if (const List *kept = kept_sub(owner)) {
    out.insert(out.end(), kept->begin(), kept->end());
    return;
  }
  RulesHost::sub(real(owner), out);
}

void ProgramHost::fill_sub(Ref owner, const List &items) {
  if (kept_sub(owner)) {
    program().keep_sub(owner, items);
    return;
  }
  RulesHost::fill_sub(real(owner), real_items(items));
}

void ProgramHost::new_sub(Ref owner, const List &items) {
  if (kept_sub(owner)) {
    program().keep_sub(owner, items);
    return;
  }
  RulesHost::new_sub(real(owner), real_items(items));
}

Ref ProgramHost::copy_owner(Ref owner) {
  const Ref copy = RulesHost::copy_owner(real(owner));
  // The copy's group list is kept in the program until the run hands it on;
  // the copy's own new, empty list stands in for it meanwhile.
  program().keep_sub(copy, List{});
  return copy;
}

void ProgramHost::set_delay_cycles(Ref d, std::int64_t cycles) {
  if (answering(d)) return program().set_filler_cycles(d, cycles);  // made later with the new width
  RulesHost::set_delay_cycles(real(d), cycles);
}

Ref ProgramHost::make(engine::Make what, Ref line_of, std::int64_t cycles, Ref link) {
  // The head wait takes the kernel its link has now; the filler of a class
  // patched at run time is made as the rule makes it, where it makes it.
  if (what == engine::Make::head_wait || !plain_class(what))
    return RulesHost::make(what, line_of == engine::kNone ? line_of : real(line_of), cycles,
                           link == engine::kNone ? link : real(link));
  read_line(line_of);
  return record(what, line_of, cycles, link);
}

void ProgramHost::make_nops(std::int64_t n, Ref line_of, List &out) {
  if (n > 0 && !plain_class(engine::Make::nop))
    return RulesHost::make_nops(n, line_of == engine::kNone ? line_of : real(line_of), out);
  if (n > 0) read_line(line_of);
  for (std::int64_t i = 0; i < n; ++i) out.push_back(record(engine::Make::nop, line_of, 0, engine::kNone));
}

void ProgramHost::read_line(Ref line_of) {
  // The factory call reads the item's line when the rule makes the filler; a
  // line it cannot read fails here, where that call would have failed (the
  // value itself is read again when the object is made: no rule writes it).
  if (line_of != engine::kNone) rt::field(obj(real(line_of)), shared().s_line);
}

Ref ProgramHost::record(engine::Make what, Ref line_of, std::int64_t cycles, Ref link) {
  return program().add_filler(stagerun::Filler{what, line_of, cycles, link, engine::kNone});
}

void ProgramHost::set_enable() { rt::check(PyObject_SetAttr(rule, shared().s_enable, Py_True) == 0); }

bool ProgramHost::enabled() {
  py::object v = rt::steal(PyObject_GetAttr(rule, shared().s_enable));
  int t = PyObject_IsTrue(v.ptr());
  rt::check(t >= 0);
  return t == 1;
}

}  // namespace velmora::bind::rules
