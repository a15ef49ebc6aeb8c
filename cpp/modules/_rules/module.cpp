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

const char *const kRuleDocs[kRuleCount] = {
    "Root of the ordering rules: order_ins(ir_list, **kwargs) returns the list for the next step.",
    "Group every instruction after a group owner into the owner's ir_sub.",
    "Order overlapping instructions, work out real wait times and expand them into filler.",
    "Lay the envelopes out in envelope memory and move them to the head of the list.",
    "Open the program with its head and close it with a jump back to the head.",
    "Remove the waits of zero cycles.",
    "Give each jump label the tag of the instruction that follows it.",
    "Move the pre-issued instructions ahead of all others.",
    "Set every trigger wait's wait time to the kernel's trigger alignment time.",
    "Prepare the waveform-memory plays; enable tells whether the list has one.",
    "End the program with a stop.",
    "Put a 256 ns wait ahead of a program that drives the trigger generator.",
    "Stagger the wait times of consecutive trigger instructions.",
    "Give the kernel being compiled to the instructions that have none.",
    "Return the list unchanged (a shallow copy).",
};

void build(py::module_ &m) {
  init_shared();
  keep_filler_classes();
  init_order_ins();
  m.attr("copy") = py::module_::import("copy");
  m.attr("np") = py::module_::import("numpy");
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  for (py::handle name : ir.attr("__all__")) m.attr(name) = ir.attr(name);

  const char *modname = "velmora.orvix._rules";
  Own &o = own();
  py::object base = rt::make_class(modname, kRuleNames[kBase], py::make_tuple(py::handle(
                                       reinterpret_cast<PyObject *>(&PyBaseObject_Type))), kRuleDocs[kBase]);
  rt::add_init(base, &kBaseInit);
  o.order_ins[kBase] = rt::add_method(base, &kOrderIns[kBase]).release().ptr();
  m.attr(kRuleNames[kBase]) = base;
  for (int id = 1; id < kRuleCount; ++id) {
    py::object cls = rt::make_class(modname, kRuleNames[id], py::make_tuple(base), kRuleDocs[id]);
    o.order_ins[id] = rt::add_method(cls, &kOrderIns[id]).release().ptr();
    if (id == kPlayDDR) rt::add_init(cls, &kPlayDDRInit);
    if (id == kTiming) {
      for (PyMethodDef *d = kTimingMethods; d->ml_name; ++d) {
        PyObject *descr = rt::add_method(cls, d).release().ptr();
        std::string name = d->ml_name;
        if (name == "order_overlap") o.order_overlap = descr;
        else if (name == "insert_ir") o.insert_ir = descr;
        else o.handlers[d - kTimingMethods - 2] = descr;
      }
    }
    m.attr(kRuleNames[id]) = cls;
    own_construction(cls, id == kPlayDDR);
  }
  own_construction(base, false);
  for (PyMethodDef *d = kModuleFunctions; d->ml_name; ++d) m.attr(d->ml_name) = rt::make_function(d, m);
  m.attr(kOrderProgram.ml_name) = rt::make_function(&kOrderProgram, m);
  register_program_stage(m.attr(kOrderProgram.ml_name));
  py::list all;
  for (int id = 0; id < kJump; ++id) all.append(kRuleNames[id]);
  m.attr("__all__") = all;
}

}  // namespace
}  // namespace velmora::bind::rules

PYBIND11_MODULE(_rules, m) {
  m.doc() = "The instruction ordering rules: each rule's order_ins turns a kernel's IR list into the next step's list.";
  velmora::bind::rules::build(m);
}
