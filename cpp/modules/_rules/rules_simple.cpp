// order_ins of the preparation, grouping, label and closing rules, and the
// rule constructors.
#include "call.h"
#include "core/rules/rules.h"

namespace velmora::bind::rules {

namespace {
using Fast = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);

// One more level of sub-list walked on a rule's fast path, while it lives.
struct Nested {
  // The counter lives in the caller's frame and the destructor lowers it, so a walk left by an
  // exception restores it too. A copy would lower it twice for one raise, hence no copying.
  explicit Nested(int &depth) : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  Nested(const Nested &) = delete;
  Nested &operator=(const Nested &) = delete;

 private:
  int &depth_;
};

void base_init(py::handle self) {
  py::list empty;
  rt::set_attr(self, rt::key("ir_list"), empty);
}

void play_ddr_init(py::handle self) {
  base_init(self);
  rt::set_attr(self, shared().s_enable, py::handle(Py_False));
}

// Rules that read the list and return a new one.
template <List (*Rule)(engine::Host &, const List &)>
PyObject *new_list_rule(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  // The rule is a template argument, so each instantiation has the plain function type that the
  // method table needs. It works on a list of handles: the result becomes a new Python list, and
  // instructions the rule keeps are the same objects in both lists.
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h;
    List in;
    read_items(h, a.ir_list, in);
    return h.to_list(Rule(h, in)).release().ptr();
  });
}

PyObject *copy_rule(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    return PySequence_List(a.ir_list);
  });
}

PyObject *wtg_align(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    py::object dflt = py::int_(10);
    RulesHost h;
    Ref align = h.hold(a.get("trig_align_time", dflt.ptr()));
    List in;
    read_items(h, a.ir_list, in);
    engine::wtg_align(h, in, align);
    return h.to_list(in).release().ptr();
  });
}

// A rule that walks the sub-lists of owners: on_sub goes to the engine when
// the object's order_ins is the module's own, through the object otherwise.
PyObject *kernel_rule(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h(self);
    Ref kernel = h.hold(a.get("kernel", Py_None));
    // Decided once, before the walk: the sub-lists of this call all take the same path, even if
    // Python code run on the way changes the class.
    bool fast = own_order_ins(self, kKernel);
    // The engine reaches this through order_sub. On the fast path it calls the engine again, so an
    // owner inside a sub-list comes back here one level deeper. The lambda captures locals by
    // reference and is valid only while this call runs.
    h.on_sub = [&](Ref owner, const engine::SubArgs &) {
      py::object sub = h.sub_list(owner);
      if (fast) {
        List items;
        h.read_list(sub.ptr(), items, "ir_sub");
        engine::kernel_rule(h, items, kernel);
      } else {
        // The override gets the call's keywords unchanged, so it sees the same kernel. Its return
        // value is dropped: ir_sub is not assigned here, so the work has to be done on the
        // instructions themselves.
        call_order_ins(self, sub.ptr(), a.kwargs);
      }
    };
    List in;
    read_items(h, a.ir_list, in);
    engine::kernel_rule(h, in, kernel);
    return Py_NewRef(a.ir_list);
  });
}

PyObject *play_ddr_rule(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h(self);
    py::object two = py::int_(2);
    Ref b_width = h.hold(a.get("ddr_play_bwidth", two.ptr()));
    // PyObject_IsTrue gives 1, 0, or -1 when the object's own truth test raises; check turns the
    // -1 into that exception before the value is used as a flag.
    int wait_trig = PyObject_IsTrue(a.get("wait_trig", Py_False));
    check(wait_trig >= 0);
    // Null as the default keeps an absent keyword apart from one passed as None: the first becomes
    // kNone, the second a held object. The host's is_none answers true for both.
    PyObject *src = a.get("trig_source", nullptr);
    Ref source = src ? h.hold(src) : engine::kNone;
    bool fast = own_order_ins(self, kPlayDDR);
    int depth = 0;  // the sub-lists being walked on the fast path
    h.on_sub = [&](Ref owner, const engine::SubArgs &sa) {
      // A walk of a sub-list has received both keywords: an owner in it
      // fails as the call for its sub-list does through the object.
      refuse_duplicate(a.kwargs, "wait_trig", depth > 0);
      refuse_duplicate(a.kwargs, "trig_source");
      py::object sub = h.sub_list(owner);
      py::object result;
      if (fast) {
        List items;
        h.read_list(sub.ptr(), items, "ir_sub");
        // Raised only around the engine call: an owner in the top list sees depth 0, an owner in
        // its sub-list sees depth 1, and the count is back before ir_sub is set.
        Nested nested(depth);
        engine::play_ddr_rule(h, items, b_width, sa.wait_trig, sa.trig_source);
        // Asked after the walk, because the walk itself can set enable. When it is off, the owner
        // gets its own list object back and no copy is made.
        result = h.enabled() ? py::object(h.to_list(items)) : sub;
      } else {
        // A copy is needed: a.kwargs serves the whole call, while the two values set below can
        // differ from owner to owner.
        py::dict kw;
        check(PyDict_Update(kw.ptr(), a.kwargs.ptr()) == 0);
        kw["wait_trig"] = py::bool_(sa.wait_trig);
        // An override sees the integer 0, not None, where the engine has no trigger source.
        kw["trig_source"] = sa.trig_source == engine::kNone ? py::object(py::int_(0))
                                                           : py::reinterpret_borrow<py::object>(h.obj(sa.trig_source));
        result = call_order_ins(self, sub.ptr(), kw);
      }
      // Whatever the override returned is stored as the owner's ir_sub, so an override has to
      // return the list and not just change it.
      check(PyObject_SetAttr(h.obj(owner), shared().s_ir_sub, result.ptr()) == 0);
    };
    List in;
    read_items(h, a.ir_list, in);
    engine::play_ddr_rule(h, in, b_width, wait_trig == 1, source);
    // The same choice as for a sub-list: a new list when enable is set, else the caller's own list
    // object. A caller therefore has to use the return value.
    if (h.enabled()) return h.to_list(in).release().ptr();
    return Py_NewRef(a.ir_list);
  });
}

PyObject *retag_rule(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h(self);
    bool fast = own_order_ins(self, kReTag);
    int depth = 0;  // the sub-lists being walked on the fast path
    h.on_sub = [&](Ref owner, const engine::SubArgs &) {
      refuse_duplicate(a.kwargs, "is_unfix", depth > 0);
      py::object sub = h.sub_list(owner);
      py::object result;
      if (fast) {
        List items;
        h.read_list(sub.ptr(), items, "ir_sub");
        Nested nested(depth);
        engine::retag_rule(h, items);
        result = sub;
      } else {
        py::dict kw;
        check(PyDict_Update(kw.ptr(), a.kwargs.ptr()) == 0);
        kw["is_unfix"] = py::bool_(true);
        result = call_order_ins(self, sub.ptr(), kw);
      }
      check(PyObject_SetAttr(h.obj(owner), shared().s_ir_sub, result.ptr()) == 0);
    };
    List in;
    read_items(h, a.ir_list, in);
    engine::retag_rule(h, in);
    return Py_NewRef(a.ir_list);
  });
}

PyObject *half_pre_rule(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h(self);
    bool fast = own_order_ins(self, kHalfPre);
    h.on_sub = [&](Ref owner, const engine::SubArgs &) {
      py::object sub = h.sub_list(owner);
      if (fast) {
        List items;
        h.read_list(sub.ptr(), items, "ir_sub");
        engine::half_pre_timing_rule(h, items);
      } else {
        // Unlike in the kernel rule, no keyword of the outer call is passed on. The return value
        // is dropped, so ir_sub is not assigned here either.
        call_order_ins(self, sub.ptr(), py::dict());
      }
    };
    List in;
    read_items(h, a.ir_list, in);
    engine::half_pre_timing_rule(h, in);
    return Py_NewRef(a.ir_list);
  });
}

PyObject *trig_witi_rule(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h;
    List in;
    read_items(h, a.ir_list, in);
    Ref wait = engine::trig_witi_rule(h, in);
    if (wait != engine::kNone) {
      // PyList_Check also accepts subclasses of list, so an insert method of their own is
      // bypassed. Any other object must offer insert(index, item), or the call raises.
      if (PyList_Check(a.ir_list)) {
        check(PyList_Insert(a.ir_list, 0, h.obj(wait)) == 0);
      } else {
        py::object zero = py::int_(0);
        steal(PyObject_CallMethod(a.ir_list, "insert", "OO", zero.ptr(), h.obj(wait)));
      }
    }
    return Py_NewRef(a.ir_list);
  });
}

const rt::Signature kBaseInitSig{"__init__", "$self, /", "A rule with an empty ir_list."};
const rt::Signature kPlayDDRInitSig{"__init__", "$self, /", "A rule with an empty ir_list and enable False."};

// Each rule's order_ins: one parameter list (bound by kOrderInsCall), the rule's own text.
const rt::Signature kOrderInsSigs[kRuleCount] = {
    {"order_ins", kOrderInsParams, "Return a new list holding the same instructions in the same order."},
    {"order_ins", kOrderInsParams,
     "Group every later instruction under the group owner before it; return the top level."},
    {"order_ins", kOrderInsParams, ""},  // the timing rule's is its own (rules_timing.cpp)
    {"order_ins", kOrderInsParams,
     "Lay the envelopes out in envelope memory and move them to the head of a new list."},
    {"order_ins", kOrderInsParams,
     "Open the program with its head and two no-operations; close it with a jump back."},
    {"order_ins", kOrderInsParams, "Return a new list without the waits of zero cycles."},
    {"order_ins", kOrderInsParams, "Give each jump label the tag of the next real instruction of its list."},
    {"order_ins", kOrderInsParams, "Return a new list with the pre-issued instructions ahead of all others."},
    {"order_ins", kOrderInsParams,
     "Set every trigger wait's wait_time to trig_align_time (10 when absent); return a new list."},
    {"order_ins", kOrderInsParams, "Prepare the waveform-memory plays and set enable when there is one."},
    {"order_ins", kOrderInsParams, "Return a new list ending with a stop and three no-operations."},
    {"order_ins", kOrderInsParams,
     "Put a 256 ns wait at the head of a list whose top level drives the trigger generator."},
    {"order_ins", kOrderInsParams, "Stagger the wait times of runs of trigger instructions."},
    {"order_ins", kOrderInsParams, "Give the kernel to every instruction that has none; return the list itself."},
    {"order_ins", kOrderInsParams, "Return a new list holding the same instructions in the same order."},
};
}  // namespace

PyMethodDef kBaseInit = rt::method_def<base_init, kBaseInitSig>();
PyMethodDef kPlayDDRInit = rt::method_def<play_ddr_init, kPlayDDRInitSig>();

// The position is the rule id, shared with kOrderInsSigs and the function table in init_order_ins:
// id 9 is PlayDDRRule here, the waveform-memory text there, and play_ddr_rule in the functions.
// Adding or moving a rule means changing all of them together.
const char *const kRuleNames[kRuleCount] = {
    "BaseRule", "BranchRule", "TimingRule", "EnvelopeRule", "AddJumpRule", "WitiRule", "ReTagRule",
    "PreConfigRule", "WtgAlign", "PlayDDRRule", "AutoStopRule", "TrigWitiRule", "HalfPreTimingRule",
    "KernelRule", "JumpRule"};

// The entries are empty until init_order_ins has run, so that call must come before a class is
// built from them.
PyMethodDef kOrderIns[kRuleCount];

void init_order_ins() {
  const Fast fns[kRuleCount] = {&copy_rule,      &new_list_rule<engine::branch_rule>,   nullptr,
                                &new_list_rule<engine::envelope_rule>, &new_list_rule<engine::add_jump_rule>,
                                &new_list_rule<engine::witi_rule>,      &retag_rule,
                                &new_list_rule<engine::preconfig_rule>, &wtg_align,
                                &play_ddr_rule,                         &new_list_rule<engine::auto_stop_rule>,
                                &trig_witi_rule,                        &half_pre_rule,
                                &kernel_rule,                           &copy_rule};
  // A null function leaves the slot alone: only the timing rule has one, and the line after the
  // loop fills it.
  for (int id = 0; id < kRuleCount; ++id)
    if (fns[id]) kOrderIns[id] = kOrderInsSigs[id].def(VELMORA_FN(fns[id]), METH_FASTCALL | METH_KEYWORDS);
  kOrderIns[kTiming] = kTimingOrderIns;
}

}  // namespace velmora::bind::rules
