// ProgramHost: the kernel's instructions through the rules module's host, the filler as records.
#include "program_host.h"

#include <stdexcept>

#include "runtime/ir/ir.h"

namespace velmora::bind::rules {

ProgramHost::ProgramHost() : RulesHost(nullptr) {}

Ref ProgramHost::real(Ref r) {
  stagerun::Filler *f = fillers_.find(r);
  if (!f) return r;
  if (f->made == engine::kNone) {
    // Copied out first: making another filler object may grow the table.
    const stagerun::Filler rec = *f;
    const Ref line = rec.line_of == engine::kNone ? rec.line_of : real(rec.line_of);
    const Ref link = rec.link == engine::kNone ? rec.link : real(rec.link);
    const Ref made = RulesHost::make(rec.what, line, rec.cycles, link);
    fillers_.find(r)->made = made;
    return made;
  }
  return f->made;
}

List ProgramHost::real_items(const List &items) {
  List out;
  out.reserve(items.size());
  for (Ref r : items) out.push_back(real(r));
  return out;
}

py::list ProgramHost::objects(const List &items) { return to_list(real_items(items)); }

std::uint32_t ProgramHost::bits(Ref r) {
  stagerun::Filler *f = fillers_.find(r);
  if (!f) return RulesHost::bits(r);
  if (f->made != engine::kNone) return RulesHost::bits(f->made);
  const auto k = static_cast<std::size_t>(f->what);
  if (!filler_bits_known_[k]) {
    filler_bits_[k] = RulesHost::bits(real(r));  // one object of the class answers for every record
    filler_bits_known_[k] = true;
  }
  return filler_bits_[k];
}

std::uintptr_t ProgramHost::identity(Ref r) {
  // A record's identity is odd: no object's address is.
  if (stagerun::Filler *f = fillers_.find(r); f && f->made == engine::kNone)
    return (static_cast<std::uintptr_t>(r) << 1) | 1u;
  return RulesHost::identity(real(r));
}

List *ProgramHost::kept_sub(Ref owner) {
  auto it = subs_.find(owner);
  return it == subs_.end() ? nullptr : &it->second;
}

void ProgramHost::sub(Ref owner, List &out) {
  if (List *kept = kept_sub(owner)) {
    out.insert(out.end(), kept->begin(), kept->end());
    return;
  }
  RulesHost::sub(real(owner), out);
}

void ProgramHost::fill_sub(Ref owner, const List &items) {
  if (List *kept = kept_sub(owner)) {
    *kept = items;
    return;
  }
  RulesHost::fill_sub(real(owner), real_items(items));
}

void ProgramHost::new_sub(Ref owner, const List &items) {
  if (List *kept = kept_sub(owner)) {
    *kept = items;
    return;
  }
  RulesHost::new_sub(real(owner), real_items(items));
}

Ref ProgramHost::copy_owner(Ref owner) {
  const Ref copy = RulesHost::copy_owner(real(owner));
  // The copy's group list is kept here until the run hands the program on;
  // the copy's own new, empty list stands in for it meanwhile.
  subs_.emplace(copy, List{});
  return copy;
}

void ProgramHost::give_subs() {
  for (auto &[copy, items] : subs_) RulesHost::new_sub(copy, real_items(items));
  subs_.clear();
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
  const Ref r = hold(Py_None);
  fillers_.add(r, stagerun::Filler{what, line_of, cycles, link, engine::kNone});
  return r;
}

void ProgramHost::set_enable() { rt::check(PyObject_SetAttr(rule, shared().s_enable, Py_True) == 0); }

bool ProgramHost::enabled() {
  py::object v = rt::steal(PyObject_GetAttr(rule, shared().s_enable));
  int t = PyObject_IsTrue(v.ptr());
  rt::check(t >= 0);
  return t == 1;
}

}  // namespace velmora::bind::rules
