// The optimisers over the program a pass run carries (the private entry
// _optimize_program of the pass runner): the module's own JumpImmOptimizer,
// PlyiAmpOptimizer and PlayDDROptimizer, each exactly of its class and
// finding its class's own methods, run on the program as their optimize_ir
// runs on the list, without making an object for a filler record that no one
// reads (a label moved onto a filler makes that one). An optimiser runs here
// only when nothing it reads can run user code (the values it reads and
// writes are plain numbers and texts, the objects of the IR module's exact
// classes, the groups plain lists); otherwise the count run so far comes
// back, nothing of that optimiser done, and the runner calls the rest
// through their objects on the list.
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "core/ir/filler_table.h"
#include "core/optimizations/ddr_rewrite.h"
#include "modules/_optimizations/ddr_steps.h"
#include "modules/_optimizations/optimizers.h"
#include "runtime/ir/ir_class_guard.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/pass_program.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::optimizations {

namespace {

using rt::PassProgram;
using Ref = PassProgram::Ref;
using List = PassProgram::List;

enum Which { kJump, kAmp, kDdr, kCount };
static_assert(kJump == static_cast<int>(OwnOptimizer::jump) && kAmp == static_cast<int>(OwnOptimizer::amp) &&
              kDdr == static_cast<int>(OwnOptimizer::ddr));
// The module's classes, each with the runtime's guard of it (made at load),
// and their own methods.
struct OwnClasses {
  PyObject *cls[kCount] = {};
  const rt::ClassGuard *guard[kCount] = {};
};
OwnClasses &own() {
  static OwnClasses o;
  return o;
}

PyObject *optimize_key() {
  static PyObject *const k = rt::key("optimize_ir");
  return k;
}

// Which of the module's optimisers `o` is, exactly and with its class's own
// methods; kCount for anything else.
Which own_optimizer(PyObject *o) {
  const OwnClasses &c = own();
  for (int w = 0; w < kCount; ++w) {
    if (reinterpret_cast<PyObject *>(Py_TYPE(o)) != c.cls[w]) continue;
    // the class as made, and no method of its own on the object
    const rt::ClassGuard &g = *c.guard[w];
    if (!g.unchanged() || !rt::finds_own(o, optimize_key(), g.as_made(optimize_key()))) return kCount;
    if (w == kDdr && !rt::finds_own(o, ddr_keys().trim, g.as_made(ddr_keys().trim))) return kCount;
    return static_cast<Which>(w);
  }
  return kCount;
}

// A value whose arithmetic, comparison, truth and release run no user code.
bool plain_number(PyObject *v) { return PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v); }

// The object of `r` when it is one of the IR module's exact classes (a
// filler record that has no object yet answers null and `ok`).
PyObject *exact_object(const PassProgram &p, Ref r, bool &ok) {
  PyObject *o = p.existing(r);
  ok = o ? rt::exact(o) : rt::ir_class_unchanged(p.kind(r));  // a record: its class as made
  return o;
}

// The items of `owner`'s group: its list kept in the program, or the objects
// of its ir_sub list, held by the program. False when that is no plain list
// of an exact owner.
bool group_of(PassProgram &p, Ref owner, List &out) {
  out.clear();
  if (const List *kept = p.kept_sub(owner)) {
    out = *kept;
    return true;
  }
  bool ok = false;
  PyObject *o = exact_object(p, owner, ok);
  if (!o || !ok) return false;
  py::object sub = rt::find_field(o, ddr_keys().ir_sub);
  if (!sub || !PyList_CheckExact(sub.ptr())) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sub.ptr()); ++i) out.push_back(p.hold(PyList_GET_ITEM(sub.ptr(), i)));
  return true;
}

// ---- PlyiAmpOptimizer ------------------------------------------------------

// The immediate plays whose amplitudes the optimiser rounds, in its order
// (top level, and one group deep under the group owners); false when one of
// them, or a group, is not plain.
bool plays_to_round(PassProgram &p, std::vector<PyObject *> &plays) {
  auto take = [&](Ref r) {
    if (p.filler(r) && !p.existing(r)) return true;  // a record is never a play
    bool ok = false;
    PyObject *o = exact_object(p, r, ok);
    if (!ok || !is_immediate_play(rt::kind_of(o))) return ok;
    py::object amp = rt::find_field(o, amp_key());
    if (!amp || !(PyLong_CheckExact(amp.ptr()) || PyFloat_CheckExact(amp.ptr()))) return false;
    plays.push_back(o);
    return true;
  };
  List members;
  for (Ref r : p.items) {
    if (is_immediate_play(p.kind(r))) {
      if (!take(r)) return false;
    } else if (p.bits(r) & rt::kUnfix) {
      if (!group_of(p, r, members)) return false;
      for (Ref m : members)
        if (!take(m)) return false;
    }
  }
  return true;
}

bool run_amp(PassProgram &p) {
  std::vector<PyObject *> plays;
  if (!plays_to_round(p, plays)) return false;
  for (PyObject *o : plays) round_amp(o);  // held by the program
  return true;
}

// ---- PlayDDROptimizer ------------------------------------------------------

// The class attributes the optimiser reads: plain values found without a
// descriptor (null map when they are not).
struct DdrSettings {
  py::object enable, map, fallback;
};

bool plain_class_key(PyObject *k) {
  return PyType_Check(k) && Py_TYPE(k)->tp_hash == PyType_Type.tp_hash &&
         Py_TYPE(k)->tp_richcompare == PyType_Type.tp_richcompare;
}

bool read_settings(PyObject *self, DdrSettings &s) {
  const DdrKeys &k = ddr_keys();
  PyTypeObject *t = Py_TYPE(self);
  if (!rt::no_descriptor(t, k.enable) || !rt::no_descriptor(t, k.max_nop_map) || !rt::no_descriptor(t, k.default_max))
    return false;
  s.enable = rt::optional_attr(self, k.enable);
  s.map = rt::optional_attr(self, k.max_nop_map);
  s.fallback = rt::optional_attr(self, k.default_max);
  if (!s.enable || !plain_number(s.enable.ptr()) || !s.fallback || !plain_number(s.fallback.ptr()) || !s.map ||
      !PyDict_CheckExact(s.map.ptr()))
    return false;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(s.map.ptr(), &pos, &key, &value))
    if (!plain_class_key(key) || !plain_number(value)) return false;
  return true;
}

// The class of `r`'s object, or of the object a filler record would make.
PyObject *class_of(const PassProgram &p, Ref r) {
  if (PyObject *o = p.existing(r)) return reinterpret_cast<PyObject *>(Py_TYPE(o));
  if (PyTypeObject *t = rt::ir_class(p.kind(r))) return reinterpret_cast<PyObject *>(t);
  throw std::logic_error("a filler record of no filler class");
}

// Labels whose target leaves name the next item kept. A label never names a
// filler record that has no object: its tag was never read.
void pass_tags_on(PassProgram &p, const List &items, const std::vector<opt::Retarget> &moves) {
  for (const auto &m : moves) {
    if (m.kept == SIZE_MAX) continue;
    PyObject *dropped = p.existing(items[m.dropped]);
    if (!dropped) continue;
    PyObject *label = p.object(items[m.label]);
    if (names(label, dropped)) name_instead(label, p.object(items[m.kept]));
  }
}

List items_at(const List &items, const std::vector<std::size_t> &kept) {
  List out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(items[i]);
  return out;
}

// Whether every object the run reads or writes is plain: each item's object
// exact with a text tag, each wait's width and each delayed play's mode and
// start delay plain numbers.
bool plain_items(const PassProgram &p, const List &items, const opt::RewritePlan &plan) {
  const DdrKeys &k = ddr_keys();
  for (Ref r : items) {
    PyObject *o = p.existing(r);
    const bool ok = o ? rt::exact(o) : rt::ir_class_unchanged(p.kind(r));  // a record: its class as made
    if (!ok) return false;
    if (!o) continue;
    py::object tag = rt::find_field(o, k.tag);
    if (!tag || !PyUnicode_CheckExact(tag.ptr())) return false;
  }
  for (const auto &[w, play] : plan.delays) {
    py::object width = rt::find_field(p.existing(items[w]), k.width);
    py::object mode = rt::find_field(p.existing(items[play]), k.mode);
    py::object delay = rt::find_field(p.existing(items[play]), k.wave_delay);
    if (!width || !plain_number(width.ptr()) || !mode || !(PyLong_CheckExact(mode.ptr()) || PyBool_Check(mode.ptr())) ||
        (delay && !plain_number(delay.ptr()) && !delay.is_none()))
      return false;
  }
  return true;
}

// What _optimize_useless_nop does to `items`, on the program.
List trim_on_program(PassProgram &p, const List &items, const DdrSettings &s) {
  const std::size_t n = items.size();
  if (n == 0) return items;
  std::vector<opt::Kind> kinds(n);
  std::vector<std::int64_t> caps(n, 0);
  std::vector<char> fake(n, 0);
  // The cap of a plain class (one whose hash and comparison are type's own), read once: the map is a plain
  // dict of classes to plain numbers (read_settings), so no look-up of such a class runs Python code.
  std::vector<std::pair<PyObject *, std::int64_t>> cap_by_class;
  auto cap = [&](PyObject *cls) {
    if (!plain_class_key(cls)) return cap_of(cls, s.map.ptr(), s.fallback.ptr());
    for (const auto &[c, v] : cap_by_class)
      if (c == cls) return v;
    const std::int64_t v = cap_of(cls, s.map.ptr(), s.fallback.ptr());
    cap_by_class.emplace_back(cls, v);
    return v;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Ref r = items[i];
    const std::uint32_t bits = p.bits(r);
    fake[i] = (bits & rt::kFake) != 0;
    kinds[i] = trim_kind(p.kind(r));
    if (i == 0 || kinds[i] == opt::Kind::other) caps[i] = cap(class_of(p, r));
  }
  const opt::TrimPlan plan = opt::plan_trim(kinds, caps, fake);
  pass_tags_on(p, items, plan.retarget);
  return items_at(items, plan.kept);
}

bool run_ddr(PyObject *self, PassProgram &p) {
  DdrSettings s;
  if (!read_settings(self, s)) return false;
  // The trigger-wait groups opened.
  List spliced, members;
  for (Ref r : p.items) {
    spliced.push_back(r);
    if (p.kind(r) != rt::Kind::IRWaitTrig) continue;
    if (!group_of(p, r, members)) return false;
    spliced.insert(spliced.end(), members.begin(), members.end());
  }
  const std::size_t n = spliced.size();
  std::vector<opt::Kind> kinds(n);
  std::vector<char> fake(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bits = p.bits(spliced[i]);
    kinds[i] = rewrite_kind(p.kind(spliced[i]), bits);
    fake[i] = (bits & rt::kFake) != 0;
  }
  const opt::RewritePlan plan = opt::plan_rewrite(kinds, fake);
  // Not enabled and no play to enable it: optimize_ir hands the list back untouched.
  if (!plan.has_play && !rt::truth(s.enable)) return true;
  if (!plain_items(p, spliced, plan)) return false;
  // From here on as optimize_ir: waits before the same play add up in its start delay.
  std::vector<char> delayed(n, 0);
  for (const auto &[w, play] : plan.delays) {
    delay_play(p.existing(spliced[w]), p.existing(spliced[play]), delayed[play] != 0);
    delayed[play] = 1;
  }
  if (plan.has_play) rt::set_attr(self, ddr_keys().enable, Py_True);
  if (!rt::truth(rt::attr(self, ddr_keys().enable))) return true;  // the program as it was
  pass_tags_on(p, spliced, plan.retarget);
  p.items = trim_on_program(p, items_at(spliced, plan.kept), s);
  return true;
}

// ---- the entry -------------------------------------------------------------

// The optimisers' stage of a pass run: h.passes the optimiser objects in
// order, h.working the run's carrier.
void optimize_stage(rt::Handover &h) {
  PassProgram *p = rt::program_of(h.working.ptr());
  if (!p) return;
  const py::tuple &optimizers = h.passes;
  const Py_ssize_t n = PyTuple_GET_SIZE(optimizers.ptr());
  for (Py_ssize_t i = 0; i < n; ++i)
    if (own_optimizer(PyTuple_GET_ITEM(optimizers.ptr(), i)) == kCount) return;
  h.took = true;
  for (Py_ssize_t done = 0; done < n; ++done) {
    PyObject *o = PyTuple_GET_ITEM(optimizers.ptr(), done);
    const Which which = own_optimizer(o);  // as the runner would find it now
    const bool ran = which == kJump  ? true  // its copy of the list is the program as it is
                     : which == kAmp ? run_amp(*p)
                     : which == kDdr ? run_ddr(o, *p)
                                     : false;
    if (!ran) break;
    h.done = static_cast<std::size_t>(done) + 1;
  }
}

PyObject *optimize_program(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  return rt::guarded([&]() -> PyObject * {
    if (nargs != 2)
      rt::raise(PyExc_TypeError, "_optimize_program() takes exactly 2 arguments (optimizers, program), " +
                                     std::to_string(nargs) + " given");
    rt::Handover h;
    h.passes = py::reinterpret_steal<py::tuple>(rt::snapshot(args[0]).release());
    h.working = py::reinterpret_borrow<py::object>(args[1]);
    optimize_stage(h);
    return rt::stage_answer(rt::Stage::optimizers, h).release().ptr();
  });
}

PyMethodDef kOptimizeProgram = {
    "_optimize_program", VELMORA_FN(optimize_program), METH_FASTCALL,
    "_optimize_program(optimizers, program, /)\n--\n\n"
    "Private, for the pass runner: run the optimisers on the program a run carries when each is exactly one of "
    "this module's JumpImmOptimizer, PlyiAmpOptimizer and PlayDDROptimizer with its own methods. Returns None, "
    "with nothing done, when they cannot (or program is no program); else the count that ran, from the first "
    "(fewer than given when an optimiser meets a value or object that is not plain: it and the rest are for "
    "optimize_ir on the list)."};

}  // namespace

void keep_own_class(OwnOptimizer which, py::handle cls) {
  own().cls[static_cast<int>(which)] = cls.inc_ref().ptr();  // kept for the life of the process
}

void bind_program(py::module_ &m) {
  OwnClasses &c = own();
  for (int w = 0; w < kCount; ++w) {
    if (!c.cls[w]) throw std::logic_error("an optimiser class of the program route was not made");
    std::vector<PyObject *> names = rt::defined_names(c.cls[w]);
    names.push_back(optimize_key());
    names.push_back(ddr_keys().trim);
    c.guard[w] = new rt::ClassGuard(c.cls[w], names);  // kept for the life of the process
  }
  m.attr("_optimize_program") = rt::make_function(&kOptimizeProgram, m);
  rt::register_stage(rt::Stage::optimizers, m.attr("_optimize_program"), optimize_stage);
}

}  // namespace velmora::bind::optimizations
