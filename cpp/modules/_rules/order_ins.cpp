// Each rule's order_ins, once for both routes (see order_ins.h).
#include "order_ins.h"

#include <stdexcept>
#include <unordered_map>

#include "core/rules/rules.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::rules {

namespace {

using As = Ordered::As;
using engine::SubArgs;

// kw[name], or dflt (borrowed: the dict and dflt are held by the caller; exact
// str keys, so no user code runs). The names are literals: each is interned once.
PyObject *keyword(const py::dict &kw, const char *name, PyObject *dflt) {
  static auto *interned = new std::unordered_map<const char *, PyObject *>();  // kept for the life of the process
  auto it = interned->find(name);
  if (it == interned->end()) it = interned->emplace(name, rt::key(name)).first;
  PyObject *v = PyDict_GetItem(kw.ptr(), it->second);
  return v ? v : dflt;
}

// A new dict of the keywords with one more.
py::dict with(const py::dict &kw, const char *name, py::handle value) {
  py::dict out;
  check(PyDict_Update(out.ptr(), kw.ptr()) == 0);
  out[name] = value;
  return out;
}

// Each function below runs one rule (its record names it): the same
// parameters for all, the keywords of the call.

// BaseRule and JumpRule: a new list of the same items.
Ordered copy_list(Route &, const py::dict &) { return {{}, As::copy, {}}; }

// Rules that read the list and return a new one.
template <List (*Rule)(engine::Host &, const List &)>
Ordered new_list(Route &r, const py::dict &) {
  List in = r.take_items();
  return {Rule(r.h, in), As::fresh, {}};
}

Ordered wtg_align(Route &r, const py::dict &kw) {
  py::object dflt = py::int_(keyword_default::trig_align_time);
  const Ref align = r.h.hold(keyword(kw, "trig_align_time", dflt.ptr()));
  List in = r.take_items();
  engine::wtg_align(r.h, in, align);
  return {std::move(in), As::fresh, {}};
}

Ordered kernel_rule(Route &r, const py::dict &kw) {
  RulesHost &h = r.h;
  const Ref kernel = h.hold(keyword(kw, "kernel", Py_None));
  const bool own = r.own_on_groups();
  r.on_groups([&](Ref owner, const SubArgs &) {
    if (!own) return r.call_on_group(owner, kw, false);
    Group g = r.group(owner);
    engine::kernel_rule(h, g.items, kernel);
  });
  List in = r.take_items();
  engine::kernel_rule(h, in, kernel);
  return {std::move(in), As::given, {}};
}

Ordered play_ddr_rule(Route &r, const py::dict &kw) {
  RulesHost &h = r.h;
  py::object dflt = py::int_(keyword_default::ddr_play_bwidth);
  const Ref b_width = h.hold(keyword(kw, "ddr_play_bwidth", dflt.ptr()));
  const int wait_trig = PyObject_IsTrue(keyword(kw, "wait_trig", Py_False));
  check(wait_trig >= 0);
  PyObject *src = keyword(kw, "trig_source", nullptr);
  const Ref source = src ? h.hold(src) : engine::kNone;
  const bool own = r.own_on_groups();
  int depth = 0;  // the groups being walked by the rule's own order_ins
  r.on_groups([&](Ref owner, const SubArgs &sa) {
    // A walk of a group has received both keywords: an owner in it fails as
    // the call for its group does through the object.
    refuse_duplicate(kw, "wait_trig", depth > 0);
    refuse_duplicate(kw, "trig_source");
    if (!own) {
      py::dict sub_kw = with(kw, "wait_trig", py::bool_(sa.wait_trig));
      sub_kw["trig_source"] = sa.trig_source == engine::kNone
                                  ? py::object(py::int_(0))
                                  : py::reinterpret_borrow<py::object>(h.obj(sa.trig_source));
      return r.call_on_group(owner, sub_kw, true);
    }
    Group g = r.group(owner);
    ++depth;  // an error ends the rule, and the count with it
    engine::play_ddr_rule(h, g.items, b_width, sa.wait_trig, sa.trig_source);
    --depth;
    r.set_group(g, h.enabled());
  });
  List in = r.take_items();
  engine::play_ddr_rule(h, in, b_width, wait_trig == 1, source);
  return {std::move(in), h.enabled() ? As::fresh : As::given, {}};
}

Ordered retag_rule(Route &r, const py::dict &kw) {
  RulesHost &h = r.h;
  const bool own = r.own_on_groups();
  int depth = 0;  // the groups being walked by the rule's own order_ins
  r.on_groups([&](Ref owner, const SubArgs &) {
    refuse_duplicate(kw, "is_unfix", depth > 0);
    if (!own) return r.call_on_group(owner, with(kw, "is_unfix", py::bool_(true)), true);
    Group g = r.group(owner);
    ++depth;
    engine::retag_rule(h, g.items);
    --depth;
    r.set_group(g, false);
  });
  List in = r.take_items();
  engine::retag_rule(h, in);
  return {std::move(in), As::given, {}};
}

Ordered half_pre_rule(Route &r, const py::dict &) {
  RulesHost &h = r.h;
  const bool own = r.own_on_groups();
  r.on_groups([&](Ref owner, const SubArgs &) {
    if (!own) return r.call_on_group(owner, py::dict(), false);
    Group g = r.group(owner);
    engine::half_pre_timing_rule(h, g.items);
  });
  List in = r.take_items();
  engine::half_pre_timing_rule(h, in);
  return {std::move(in), As::given, {}};
}

Ordered trig_witi_rule(Route &r, const py::dict &) {
  List in = r.take_items();
  const Ref wait = engine::trig_witi_rule(r.h, in);
  if (wait == engine::kNone) return {std::move(in), As::given, {}};
  in.insert(in.begin(), wait);
  return {std::move(in), As::with_head, {}};
}

Ordered timing_rule(Route &r, const py::dict &) {
  List items = r.take_items();
  engine::unstagger(r.h, items);
  r.order_overlap(items);
  engine::real_wait_times(r.h, items);
  return r.insert_ir(items);
}

}  // namespace

void Route::call_on_group(Ref, const py::dict &, bool) {
  throw std::logic_error("a rule's own order_ins walks the groups on this route");
}

void Route::order_overlap(List &items) { engine::order_overlap(h, items); }

Ordered Route::insert_ir(const List &items) {
  Ordered out;
  rt::CollectorPause pause;  // the filler forms no cycle: no collection while it is made
  engine::insert_ir(h, items, out.items);
  return out;
}

Ordered order_ins_of(Route &r, RuleId id, const py::dict &kw) {
  using Run = Ordered (*)(Route &, const py::dict &);
  static constexpr Run kRuns[kRuleCount] = {
#define VELMORA_RULE(id, name, base, exported, place, init, run, ...) &run,
#include "core/rules/rule_classes.def"
  };
  if (id < 0 || id >= kRuleCount) throw std::logic_error("unknown rule");
  return kRuns[id](r, kw);
}

}  // namespace velmora::bind::rules
