// The ordering rules of a run on one program held by the run: when every
// rule object is one of this module's own classes that finds its own
// methods, and every instruction of the working list (and of its groups) is
// an object of the IR module's own exact classes, the rules run one after the
// other over a ProgramHost, each through the function its order_ins runs
// (order_ins.cpp) with a ProgramRoute in place of the method's call route,
// without a Python list between two rules or a call through the interpreter;
// the filler they add stays records of the program, which goes on to the
// next stage as the run's carrier (rt::program_object) when every rule ran.
// The pass runner calls it through the module object (_order_program);
// anything else takes the rules one call at a time there.
#include "program_route.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "order_ins.h"
#include "program_host.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::rules {

namespace {

using engine::SubArgs;

// The timing rule's methods that must be its own, in engine::Handler order
// after order_overlap and insert_ir.
constexpr const char *kProgramTimingNames[] = {"order_overlap", "insert_ir", "append_preir", "append_unfixir",
                                               "append_overlapir", "append_fixir", "append_reconstitutionir"};

// Their names, interned once.
PyObject *timing_name(std::size_t i) {
  static PyObject *const names[] = {rt::key(kProgramTimingNames[0]), rt::key(kProgramTimingNames[1]),
                                    rt::key(kProgramTimingNames[2]), rt::key(kProgramTimingNames[3]),
                                    rt::key(kProgramTimingNames[4]), rt::key(kProgramTimingNames[5]),
                                    rt::key(kProgramTimingNames[6])};
  static_assert(std::size(names) == std::size(kProgramTimingNames));
  return names[i];
}

PyObject *timing_descriptor(std::size_t i) {
  const Own &o = own();
  return i == 0 ? o.order_overlap : i == 1 ? o.insert_ir : o.handlers[i - 2];
}

// The rule's id when the object is of one of the module's rule classes itself
// and finds that class's own methods; -1 otherwise.
int program_rule_id(PyObject *rule) {
  const Own &o = own();
  for (int id = 0; id < kRuleCount; ++id) {
    PyObject *descr = o.order_ins[id];
    if (!descr || Py_TYPE(rule) != PyDescr_TYPE(descr)) continue;
    if (!own_order_ins(rule, static_cast<RuleId>(id))) return -1;
    if (id == kTiming)
      for (std::size_t i = 0; i < std::size(kProgramTimingNames); ++i)
        if (!timing_descriptor(i) || !rt::finds_own(rule, timing_name(i), timing_descriptor(i)))
          return -1;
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

// The program of a pass run as a rule's route: the list is the program's,
// an owner's group is a copy's kept list or the items of its ir_sub object.
class ProgramRoute : public Route {
 public:
  ProgramRoute(ProgramHost &host, List &items) : Route(host), ph_(host), items_(items) {}

  List take_items() override { return items_; }
  void on_groups(std::function<void(Ref, const SubArgs &)> walk) override { ph_.sub_walk = std::move(walk); }
  Group group(Ref owner) override {
    Group g{owner, {}, {}};
    if (const List *kept = ph_.kept_sub(owner)) {
      g.items = *kept;
      return g;
    }
    g.list = ph_.sub_list(ph_.real(owner));
    ph_.read_list(g.list.ptr(), g.items, "ir_sub");
    return g;
  }
  void set_group(const Group &g, bool fresh) override {
    if (!g.list) {
      if (fresh) ph_.program().keep_sub(g.owner, g.items);
      return;
    }
    py::object list = fresh ? py::object(ph_.objects(g.items)) : g.list;
    rt::check(PyObject_SetAttr(ph_.obj(ph_.real(g.owner)), shared().s_ir_sub, list.ptr()) == 0);
  }

 private:
  ProgramHost &ph_;
  List &items_;
};

// Whether the rule object's `enable` is true (false when it has none).
bool rule_enabled(PyObject *rule) {
  py::object e = rt::optional_attr(rule, shared().s_enable);
  if (!e) return false;
  const int t = PyObject_IsTrue(e.ptr());
  check(t >= 0);
  return t != 0;
}

// The keyword set for the next rule, from the runner.
py::dict next_keyword_set(rt::Handover &h) {
  py::object kw = h.next_keywords();
  if (!PyDict_CheckExact(kw.ptr()))
    rt::raise(PyExc_TypeError, std::string("_order_program() keywords must return a dict, not ") +
                                   Py_TYPE(kw.ptr())->tp_name);
  return py::reinterpret_borrow<py::dict>(kw);
}

// The rules' stage of a pass run: h.passes the rule objects, h.working the list.
void order_stage(rt::Handover &h) {
  const py::tuple &rule_objs = h.passes;
  if (!PyList_CheckExact(h.working.ptr())) return;
  const Py_ssize_t n = PyTuple_GET_SIZE(rule_objs.ptr());
  std::vector<int> ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *rule = PyTuple_GET_ITEM(rule_objs.ptr(), i);
    const int id = program_rule_id(rule);
    if (id < 0) return;
    ids.push_back(id);
  }
  if (!own_instructions(h.working.ptr())) return;

  ProgramHost host;
  List items;
  // The rules about double the handles of the list (filler, copies, values read): the tables
  // are made that large at once rather than grown and copied step by step.
  const auto given = static_cast<std::size_t>(PyList_GET_SIZE(h.working.ptr()));
  host.program().reserve(2 * given + 64);
  items.reserve(given);
  host.read_list(h.working.ptr(), items, "ir_list");
  h.took = true;
  Py_ssize_t done = 0;
  for (; done < n; ++done) {
    PyObject *rule = PyTuple_GET_ITEM(rule_objs.ptr(), done);
    py::dict kw = next_keyword_set(h);
    // Reading the settings may have run a user's code that changed a rule
    // class: this rule and the rest are then called one at a time.
    if (program_rule_id(rule) != ids[static_cast<std::size_t>(done)]) {
      h.read_keywords = std::move(kw);
      break;
    }
    static PyObject *const ir_list = rt::key("ir_list");
    if (PyDict_GetItem(kw.ptr(), ir_list))
      rt::raise(PyExc_TypeError, "order_ins() got multiple values for argument 'ir_list'");
    host.rule = rule;
    ProgramRoute route(host, items);
    Ordered o = order_ins_of(route, static_cast<RuleId>(ids[static_cast<std::size_t>(done)]), kw);
    if (o.as != Ordered::As::copy) items = std::move(o.items);
    host.sub_walk = nullptr;
    if (rule_enabled(rule)) h.enabled = true;
    h.done = static_cast<std::size_t>(done) + 1;
  }
  if (static_cast<std::size_t>(done) == static_cast<std::size_t>(n)) {
    // Every rule ran: the program itself goes on, its filler still records.
    host.program().items = std::move(items);
    h.working = rt::program_object(host.release_program());
  } else {
    host.give_subs();
    h.working = host.objects(items);
  }
}

PyObject *order_program(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  return rt::guarded([&]() -> PyObject * {
    if (nargs != 3)
      rt::raise(PyExc_TypeError, "_order_program() takes exactly 3 arguments (rules, working, keywords), " +
                                     std::to_string(nargs) + " given");
    if (!PyCallable_Check(args[2])) rt::raise(PyExc_TypeError, "_order_program() keywords must be callable");
    rt::Handover h;
    h.passes = py::reinterpret_steal<py::tuple>(steal(PySequence_Tuple(args[0])).release());
    h.working = py::reinterpret_borrow<py::object>(args[1]);
    py::object keywords = py::reinterpret_borrow<py::object>(args[2]);
    h.next_keywords = [&keywords] { return steal(PyObject_CallNoArgs(keywords.ptr())); };
    order_stage(h);
    return rt::stage_answer(rt::Stage::rules, h).release().ptr();
  });
}

}  // namespace

PyMethodDef kOrderProgram = {
    "_order_program", VELMORA_FN(order_program), METH_FASTCALL,
    "_order_program(rules, working, keywords, /)\n--\n\n"
    "Private, for the pass runner: run the rule objects on one program held here when each is of this "
    "module's own classes and every instruction the IR module's own; keywords() gives each rule's keyword "
    "set. Returns None, with nothing done, when they cannot; else (rules run, working, any enabled, the keyword "
    "set read for the next rule or None), where working is the program itself (the run's private carrier, its "
    "filler still records and its copies' groups still kept) when every rule ran, and the list of objects when "
    "the rules stopped early."};

void register_program_stage(py::handle entry) { rt::register_stage(rt::Stage::rules, entry, order_stage); }

}  // namespace velmora::bind::rules
