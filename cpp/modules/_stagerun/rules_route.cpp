// The ordering rules of a run on one program held by the run: when every
// rule object is one of the rules module's own classes that finds its own
// methods, and every instruction of the working list (and of its groups) is
// an object of the IR module's own exact classes, the rule engines run one
// after the other over a ProgramHost, as each rule's order_ins would run them,
// without a Python list between two rules or a call through the interpreter;
// the filler they add is made as objects only when the program is handed on.
// Anything else takes the rules one call at a time (run_rules in runner.cpp).
#include <array>
#include <cstddef>
#include <string>

#include "core/rules/rules.h"
#include "program_host.h"
#include "route_switch.h"
#include "runner.h"
#include "runtime/gc_pause.h"
#include "runtime/ir.h"
#include "runtime/pyclass.h"

namespace velmora::bind::_stagerun {

namespace {

using engine::SubArgs;

enum Rule : int {
  kBase, kBranch, kTiming, kEnvelope, kAddJump, kWiti, kReTag, kPreConfig, kWtgAlign, kPlayDDR, kAutoStop,
  kTrigWiti, kHalfPre, kKernel, kJump, kRules
};
constexpr const char *kNames[kRules] = {
    "BaseRule", "BranchRule", "TimingRule", "EnvelopeRule", "AddJumpRule", "WitiRule", "ReTagRule",
    "PreConfigRule", "WtgAlign", "PlayDDRRule", "AutoStopRule", "TrigWitiRule", "HalfPreTimingRule",
    "KernelRule", "JumpRule"};
constexpr const char *kTimingNames[] = {"order_overlap", "insert_ir", "append_preir", "append_unfixir",
                                        "append_overlapir", "append_fixir", "append_reconstitutionir"};

// The rule classes and the methods each class had when the runner first
// looked (a C method descriptor of that very class, under that name).
struct RuleClasses {
  PyObject *cls[kRules] = {};
  PyObject *order_ins[kRules] = {};
  PyObject *timing[std::size(kTimingNames)] = {};
};

PyObject *own_descriptor(PyObject *cls, PyObject *name) {
  PyObject *found = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject *>(cls)->tp_dict, name);
  if (!found) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  if (Py_TYPE(found) != &PyMethodDescr_Type) return nullptr;
  auto *d = reinterpret_cast<PyMethodDescrObject *>(found);
  if (d->d_common.d_type != reinterpret_cast<PyTypeObject *>(cls)) return nullptr;
  if (PyUnicode_CompareWithASCIIString(d->d_common.d_name, d->d_method->ml_name) != 0) return nullptr;
  if (PyUnicode_Compare(name, d->d_common.d_name) != 0) return nullptr;
  return Py_NewRef(found);  // kept for the life of the process
}

const RuleClasses &rule_classes() {
  static RuleClasses *kept = nullptr;
  if (kept) return *kept;
  rules_module::init_shared();
  py::object mod = rt::steal(PyImport_ImportModule("velmora.orvix._rules"));
  auto *c = new RuleClasses();
  for (int id = 0; id < kRules; ++id) {
    PyObject *cls = PyObject_GetAttrString(mod.ptr(), kNames[id]);
    if (!cls) throw py::error_already_set();
    if (!PyType_Check(cls)) {
      Py_DECREF(cls);
      continue;  // never matched: such a rule takes the call-by-call route
    }
    c->cls[id] = cls;
    c->order_ins[id] = own_descriptor(cls, rt::key("order_ins"));
    if (id == kTiming)
      for (std::size_t i = 0; i < std::size(kTimingNames); ++i)
        c->timing[i] = own_descriptor(cls, rt::key(kTimingNames[i]));
  }
  kept = c;
  return *kept;
}

// The rule's id when the object is of a rule class itself and finds that
// class's own methods; -1 otherwise.
int own_rule(PyObject *rule) {
  const RuleClasses &c = rule_classes();
  for (int id = 0; id < kRules; ++id) {
    if (reinterpret_cast<PyObject *>(Py_TYPE(rule)) != c.cls[id]) continue;
    if (!c.order_ins[id] || !rt::finds_own(rule, rt::key("order_ins"), c.order_ins[id])) return -1;
    if (id == kTiming)
      for (std::size_t i = 0; i < std::size(kTimingNames); ++i)
        if (!c.timing[i] || !rt::finds_own(rule, rt::key(kTimingNames[i]), c.timing[i])) return -1;
    return id;
  }
  return -1;
}

// Whether every object of the list, and of the groups of its owners, is of
// the IR module's own exact classes (read without running Python code).
bool own_instructions(PyObject *list) {
  static PyObject *const ir_sub = rt::key("ir_sub");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject *o = PyList_GET_ITEM(list, i);
    if (!rt::exact(o)) return false;
    if (!(rt::categories(o) & engine::kUnfix)) continue;
    py::object sub = rt::find_field(o, ir_sub);
    if (!sub || !PyList_CheckExact(sub.ptr())) return false;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(sub.ptr()); ++j)
      if (!rt::exact(PyList_GET_ITEM(sub.ptr(), j))) return false;
  }
  return true;
}

// kwargs[name], or dflt (borrowed: the dict and dflt are held by the caller).
PyObject *keyword(const py::dict &kw, const char *name, PyObject *dflt) {
  PyObject *v = PyDict_GetItemString(kw.ptr(), name);
  return v ? v : dflt;
}

// The owner's group: a copy's kept list, or the items of its ir_sub object
// (held in `list` for the caller to set back).
List group_of(ProgramHost &h, Ref owner, py::object &list) {
  List items;
  if (List *kept = h.kept_sub(owner)) return *kept;
  list = h.sub_list(h.real(owner));
  h.read_list(list.ptr(), items, "ir_sub");
  return items;
}

// What order_ins of rule `id` does to `in`, on the program.
List apply(ProgramHost &h, int id, List in, const py::dict &kw) {
  switch (id) {
    case kBase:
    case kJump: return in;
    case kBranch: return engine::branch_rule(h, in);
    case kEnvelope: return engine::envelope_rule(h, in);
    case kPreConfig: return engine::preconfig_rule(h, in);
    case kAddJump: return engine::add_jump_rule(h, in);
    case kAutoStop: return engine::auto_stop_rule(h, in);
    case kWiti: return engine::witi_rule(h, in);
    case kWtgAlign: {
      py::object dflt = py::int_(10);
      engine::wtg_align(h, in, h.hold(keyword(kw, "trig_align_time", dflt.ptr())));
      return in;
    }
    case kKernel: {
      const Ref kernel = h.hold(keyword(kw, "kernel", Py_None));
      h.sub_walk = [&](Ref owner, const SubArgs &) {
        py::object list;
        engine::kernel_rule(h, group_of(h, owner, list), kernel);
      };
      engine::kernel_rule(h, in, kernel);
      return in;
    }
    case kPlayDDR: {
      py::object two = py::int_(2);
      const Ref b_width = h.hold(keyword(kw, "ddr_play_bwidth", two.ptr()));
      const int wait_trig = PyObject_IsTrue(keyword(kw, "wait_trig", Py_False));
      rt::check(wait_trig >= 0);
      PyObject *src = keyword(kw, "trig_source", nullptr);
      const Ref source = src ? h.hold(src) : engine::kNone;
      int depth = 0;  // the group lists being walked
      h.sub_walk = [&](Ref owner, const SubArgs &sa) {
        rules_module::refuse_duplicate(kw, "wait_trig", depth > 0);
        rules_module::refuse_duplicate(kw, "trig_source");
        py::object list;
        List items = group_of(h, owner, list);
        ++depth;  // an error ends the rule, and the count with it
        engine::play_ddr_rule(h, items, b_width, sa.wait_trig, sa.trig_source);
        --depth;
        if (h.kept_sub(owner)) {
          *h.kept_sub(owner) = items;
          return;
        }
        py::object result = h.enabled() ? py::object(h.objects(items)) : list;
        rt::check(PyObject_SetAttr(h.obj(h.real(owner)), rules_module::shared().s_ir_sub, result.ptr()) == 0);
      };
      engine::play_ddr_rule(h, in, b_width, wait_trig == 1, source);
      return in;
    }
    case kReTag: {
      int depth = 0;  // the group lists being walked
      h.sub_walk = [&](Ref owner, const SubArgs &) {
        rules_module::refuse_duplicate(kw, "is_unfix", depth > 0);
        py::object list;
        List items = group_of(h, owner, list);
        ++depth;
        engine::retag_rule(h, items);
        --depth;
        if (list) rt::check(PyObject_SetAttr(h.obj(h.real(owner)), rules_module::shared().s_ir_sub, list.ptr()) == 0);
      };
      engine::retag_rule(h, in);
      return in;
    }
    case kHalfPre: {
      h.sub_walk = [&](Ref owner, const SubArgs &) {
        py::object list;
        engine::half_pre_timing_rule(h, group_of(h, owner, list));
      };
      engine::half_pre_timing_rule(h, in);
      return in;
    }
    case kTrigWiti: {
      const Ref wait = engine::trig_witi_rule(h, in);
      if (wait != engine::kNone) in.insert(in.begin(), wait);
      return in;
    }
    case kTiming: {
      engine::unstagger(h, in);
      engine::order_overlap(h, in);
      engine::real_wait_times(h, in);
      List out;
      engine::insert_ir(h, in, out);
      return out;
    }
  }
  throw std::logic_error("unknown rule");
}

}  // namespace

std::size_t rules_on_program(py::handle kernel, const std::vector<py::object> &rule_objs, py::object &working,
                             bool &ddr_enabled, py::object &next_keywords) {
  if (!program_route_on() || !PyList_CheckExact(working.ptr())) return 0;
  std::vector<int> ids;
  for (const py::object &r : rule_objs) {
    const int id = own_rule(r.ptr());
    if (id < 0) return 0;
    ids.push_back(id);
  }
  if (!own_instructions(working.ptr())) return 0;
  note_route(Route::program);

  ProgramHost h;
  List items;
  h.read_list(working.ptr(), items, "ir_list");
  std::size_t done = 0;
  for (; done < rule_objs.size(); ++done) {
    py::dict kw = keyword_set(kernel, "order_ins");
    // Reading the settings may have run a user's code that changed a rule
    // class: this rule and the rest are then called one at a time.
    if (own_rule(rule_objs[done].ptr()) != ids[done]) {
      next_keywords = std::move(kw);
      break;
    }
    if (PyDict_GetItemString(kw.ptr(), "ir_list"))
      rt::raise(PyExc_TypeError, "order_ins() got multiple values for argument 'ir_list'");
    h.rule = rule_objs[done].ptr();
    items = apply(h, ids[done], std::move(items), kw);
    h.sub_walk = nullptr;
    if (read_enable(rule_objs[done])) ddr_enabled = true;
  }
  h.give_subs();
  working = h.objects(items);
  return done;
}

}  // namespace velmora::bind::_stagerun
