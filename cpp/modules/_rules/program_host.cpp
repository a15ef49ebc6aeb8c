// ProgramHost: the kernel's instructions through the rules module's host, the filler as the program's records.
#include "program_host.h"

#include <stdexcept>

#include "runtime/ir/ir.h"

namespace velmora::bind::rules {

ProgramHost::ProgramHost() : RulesHost(nullptr) {}

Ref ProgramHost::real(Ref r) {
  const stagerun::Filler *f = program().filler(r);
  if (!f) return r;
  if (f->made == engine::kNone) program().object(r);  // made as the rule's factory call would have made it
  return program().filler(r)->made;                    // looked up again: making may grow the tables
}

List ProgramHost::real_items(const List &items) {
  List out;
  out.reserve(items.size());
  for (Ref r : items) out.push_back(real(r));
  return out;
}

std::uint32_t ProgramHost::bits(Ref r) {
  const stagerun::Filler *f = program().filler(r);
  if (!f) return RulesHost::bits(r);
  if (f->made != engine::kNone) return RulesHost::bits(f->made);
  // A record's bits are its class's: no object is made for them.
  return rule_bits(program().bits(r), program().kind(r));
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

void ProgramHost::set_delay_cycles(Ref d, std::int64_t cycles) { RulesHost::set_delay_cycles(real(d), cycles); }

Ref ProgramHost::make(engine::Make what, Ref line_of, std::int64_t cycles, Ref link) {
  if (what == engine::Make::head_wait)  // takes the kernel its link has now
    return RulesHost::make(what, line_of == engine::kNone ? line_of : real(line_of), cycles, real(link));
  read_line(line_of);
  return record(what, line_of, cycles, link);
}

void ProgramHost::make_nops(std::int64_t n, Ref line_of, List &out) {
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
