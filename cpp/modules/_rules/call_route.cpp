// The rules one call at a time: every rule's order_ins method (the rule's
// steps are order_ins.cpp's, over a CallRoute: the list the caller gave, the
// owners' ir_sub lists, the rule object's overrides) and the constructors.
#include "core/rules/rules.h"
#include "order_ins.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::rules {

namespace {
using As = Ordered::As;

void base_init(py::handle self) {
  static PyObject *const ir_list = rt::key("ir_list");
  py::list empty;
  rt::set_attr(self, ir_list, empty);
}

void play_ddr_init(py::handle self) {
  base_init(self);
  rt::set_attr(self, shared().s_enable, py::handle(Py_False));
}

bool finds_own(PyObject *self, const char *name, PyObject *expected) {
  py::str n(name);
  return rt::finds_own(self, n.ptr(), expected);
}

// A rule method's call: the caller's list and the rule object, whose
// order_ins (for the groups) and timing steps may be its own or overridden.
class CallRoute : public Route {
 public:
  CallRoute(RulesHost &host, PyObject *self, const OrderArgs &a, RuleId id)
      : Route(host), self_(self), a_(a), id_(id) {}

  List take_items() override {
    List in;
    if (id_ != kTiming) {
      read_items(h, a_.ir_list, in);
      return in;
    }
    // The timing rule works on a shallow copy of the list, which an override
    // of order_overlap is given.
    rt::require_list(a_.ir_list, "ir_list");
    copy_ = steal(PyList_GetSlice(a_.ir_list, 0, PY_SSIZE_T_MAX));
    h.overridden_handlers = overridden_handlers(self_);
    h.read_list(copy_.ptr(), in, "ir_list");
    return in;
  }
  void on_groups(std::function<void(Ref, const engine::SubArgs &)> walk) override { h.on_sub = std::move(walk); }
  bool own_on_groups() const override { return own_order_ins(self_, id_); }
  void call_on_group(Ref owner, const py::dict &kw, bool set_back) override {
    py::object sub = h.sub_list(owner);
    py::object result = call_order_ins(self_, sub.ptr(), kw);
    if (set_back) check(PyObject_SetAttr(h.obj(owner), shared().s_ir_sub, result.ptr()) == 0);
  }
  Group group(Ref owner) override {
    Group g{owner, {}, h.sub_list(owner)};
    h.read_list(g.list.ptr(), g.items, "ir_sub");
    return g;
  }
  void set_group(const Group &g, bool fresh) override {
    py::object list = fresh ? py::object(h.to_list(g.items)) : g.list;
    check(PyObject_SetAttr(h.obj(g.owner), shared().s_ir_sub, list.ptr()) == 0);
  }
  void order_overlap(List &items) override {
    if (finds_own(self_, "order_overlap", own().order_overlap)) return Route::order_overlap(items);
    steal(PyObject_CallMethod(self_, "order_overlap", "O", copy_.ptr()));
    items.clear();
    h.read_list(copy_.ptr(), items, "ir_list");
  }
  Ordered insert_ir(const List &items) override {
    if (finds_own(self_, "insert_ir", own().insert_ir)) return Route::insert_ir(items);
    return {{}, As::object, steal(PyObject_CallMethod(self_, "insert_ir", "O", copy_.ptr()))};
  }

  // What the method returns for what the rule gave.
  PyObject *result(const Ordered &o) {
    switch (o.as) {
      case As::fresh: return h.to_list(o.items).release().ptr();
      case As::copy: return PySequence_List(a_.ir_list);
      case As::object: return py::object(o.object).release().ptr();
      case As::with_head:
        if (PyList_Check(a_.ir_list)) {
          check(PyList_Insert(a_.ir_list, 0, h.obj(o.items.front())) == 0);
        } else {
          py::object zero = py::int_(0);
          steal(PyObject_CallMethod(a_.ir_list, "insert", "OO", zero.ptr(), h.obj(o.items.front())));
        }
        break;
      case As::given: break;
    }
    return Py_NewRef(a_.ir_list);
  }

 private:
  PyObject *self_;
  const OrderArgs &a_;
  RuleId id_;
  py::object copy_;  // the timing rule's copy of the list
};

template <RuleId Id>
PyObject *order_ins(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    OrderArgs a = read_order_args(args, nargs, kwnames);
    RulesHost h(self);
    CallRoute route(h, self, a, Id);
    return route.result(order_ins_of(route, Id, a.kwargs));
  });
}

const rt::Signature kBaseInitSig{"__init__", "$self, /", "A rule with an empty ir_list."};
const rt::Signature kPlayDDRInitSig{"__init__", "$self, /", "A rule with an empty ir_list and enable False."};

// Each rule's order_ins: one parameter list (bound by kOrderInsCall), the rule's own text.
const rt::Signature kOrderInsSigs[kRuleCount] = {
#define VELMORA_RULE(id, name, base, exported, place, init, run, doc, order_doc) {"order_ins", kOrderInsParams, order_doc},
#include "core/rules/rule_classes.def"
};

PyMethodDef kBaseInit = rt::method_def<base_init, kBaseInitSig>();
PyMethodDef kPlayDDRInit = rt::method_def<play_ddr_init, kPlayDDRInitSig>();

// The construction slot of an own rule class whose __init__ is the module's
// own: a call without arguments runs that __init__'s body directly; any
// other call goes through the __init__ the class finds, as the
// interpreter's own slot would (the same binding and errors).
template <void (*Init)(py::handle)>
int own_init_slot(PyObject *self, PyObject *args, PyObject *kwds) {
  return rt::guarded_status([&] {
    if (PyTuple_GET_SIZE(args) == 0 && (!kwds || PyDict_GET_SIZE(kwds) == 0)) return Init(self);
    static PyObject *const init_name = rt::key("__init__");
    PyObject *init = rt::class_finds(Py_TYPE(self), init_name);  // borrowed, no user code
    if (!init) rt::raise(PyExc_AttributeError, "__init__");
    py::object held = py::reinterpret_borrow<py::object>(init);
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    py::tuple full(n + 1);
    PyTuple_SET_ITEM(full.ptr(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(full.ptr(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    py::object result = rt::steal(PyObject_Call(held.ptr(), full.ptr(), kwds));
    if (!result.is_none())
      rt::raise(PyExc_TypeError, std::string("__init__() should return None, not '") + Py_TYPE(result.ptr())->tp_name + "'");
  });
}
}  // namespace

namespace {
// The __init__ a rule record names: its method and its construction slot.
struct RuleInit {
  PyMethodDef *def;
  initproc slot;
};
const RuleInit kInit_inherited{nullptr, nullptr};
const RuleInit kInit_base_init{&kBaseInit, own_init_slot<base_init>};
const RuleInit kInit_play_ddr_init{&kPlayDDRInit, own_init_slot<play_ddr_init>};
const RuleInit *const kRuleInits[kRuleCount] = {
#define VELMORA_RULE(id, name, base, exported, place, init, ...) &kInit_##init,
#include "core/rules/rule_classes.def"
};
}  // namespace

PyMethodDef *own_init(RuleId id) { return kRuleInits[id]->def; }

void own_construction(py::handle cls, RuleId id) {
  // The __init__ the class finds: its record's, else the nearest base's.
  std::size_t i = static_cast<std::size_t>(id);
  while (i != records::kObjectBase && !kRuleInits[i]->slot) i = records::base_of(engine::kRuleRecords, i);
  if (i == records::kObjectBase) return;
  // Any later change of __init__ on the class or a base makes the
  // interpreter put its own slot back.
  reinterpret_cast<PyTypeObject *>(cls.ptr())->tp_init = kRuleInits[i]->slot;
}

PyMethodDef kOrderIns[kRuleCount];

void init_order_ins() {
  using Method = PyObject *(*)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *);
  const Method fns[kRuleCount] = {
#define VELMORA_RULE(id, ...) &order_ins<k##id>,
#include "core/rules/rule_classes.def"
  };
  for (int id = 0; id < kRuleCount; ++id)
    kOrderIns[id] = kOrderInsSigs[id].def(VELMORA_FN(fns[id]), METH_FASTCALL | METH_KEYWORDS);
}

}  // namespace velmora::bind::rules
