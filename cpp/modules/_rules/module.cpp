// velmora.orvix._rules: the instruction ordering rules. Every rule is a plain
// Python class (made here at load time) whose methods are C functions over
// the rule engines of core/rules; a subclass's override of a named method
// takes part, because the C++ path runs only when the object finds the
// module's own method.
#include <pybind11/pybind11.h>

#include "call.h"
#include "program_host.h"
#include "program_route.h"

namespace py = pybind11;

namespace velmora::bind::rules {
namespace {

void build(py::module_ &m) {
  init_shared();
  keep_filler_classes();
  init_order_ins();
  m.attr("copy") = py::module_::import("copy");
  m.attr("np") = py::module_::import("numpy");
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  for (py::handle name : ir.attr("__all__")) m.attr(name) = ir.attr(name);

  // The classes in the order of their records (core/rules/rule_classes.def).
  const char *modname = "velmora.orvix._rules";
  Own &o = own();
  py::object made[kRuleCount];
  for (int id = 0; id < kRuleCount; ++id) {
    const engine::RuleRecord &r = engine::kRuleRecords[id];
    const std::size_t b = records::base_of(engine::kRuleRecords, static_cast<std::size_t>(id));
    const bool root = b == records::kObjectBase;
    py::tuple bases = py::make_tuple(root ? py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)) : made[b]);
    py::object cls = rt::make_class(modname, r.name.data(), bases, r.doc);
    PyMethodDef *init = own_init(static_cast<RuleId>(id));
    if (init && root) rt::add_init(cls, init);  // a root's __init__ comes first in its namespace
    o.order_ins[id] = rt::add_method(cls, &kOrderIns[id]).release().ptr();
    if (init && !root) rt::add_init(cls, init);
    if (id == kTiming) {
      for (PyMethodDef *d = kTimingMethods; d->ml_name; ++d) {
        PyObject *descr = rt::add_method(cls, d).release().ptr();
        std::string name = d->ml_name;
        if (name == "order_overlap") o.order_overlap = descr;
        else if (name == "insert_ir") o.insert_ir = descr;
        else o.handlers[d - kTimingMethods - 2] = descr;
      }
    }
    m.attr(r.name.data()) = cls;
    made[id] = cls;
  }
  for (int id = 0; id < kRuleCount; ++id) own_construction(made[id], static_cast<RuleId>(id));
  for (PyMethodDef *d = kModuleFunctions; d->ml_name; ++d) m.attr(d->ml_name) = rt::make_function(d, m);
  m.attr(kOrderProgram.ml_name) = rt::make_function(&kOrderProgram, m);
  register_program_stage(m.attr(kOrderProgram.ml_name));
  py::list all;
  for (const engine::RuleRecord &r : engine::kRuleRecords)
    if (r.exported) all.append(r.name.data());
  m.attr("__all__") = all;
}

}  // namespace
}  // namespace velmora::bind::rules

PYBIND11_MODULE(_rules, m) {
  m.doc() = "The instruction ordering rules: each rule's order_ins turns a kernel's IR list into the next step's list.";
  velmora::bind::rules::build(m);
}
