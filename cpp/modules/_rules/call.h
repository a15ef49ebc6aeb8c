// What the rule methods share: argument reading, the module's classes and
// their own methods (to tell an override from the built-in one).
#pragma once

#include <pybind11/pybind11.h>

#include "core/rules/rule_table.h"
#include "rules_host.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::rules {

// The arguments of order_ins(ir_list, **kwargs).
struct OrderArgs {
  PyObject *ir_list = nullptr;  // borrowed from the caller for the call
  py::dict kwargs;              // every keyword but ir_list, a fresh dict
};
// Every rule's order_ins takes the same parameters; the call is bound by them.
inline constexpr const char *kOrderInsParams = "$self, ir_list, **kwargs";
extern const rt::Signature kOrderInsCall;
OrderArgs read_order_args(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The one parameter of a call bound by `s`.
PyObject *read_one(const rt::Signature &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The rules by id, in the order of their records (core/rules/rule_classes.def).
enum RuleId : int {
#define VELMORA_RULE(id, ...) k##id,
#include "core/rules/rule_classes.def"
  kRuleCount
};
static_assert(kRuleCount == engine::kRuleRecordCount);

// The module's own method descriptors, by rule (set at module load).
struct Own {
  PyObject *order_ins[kRuleCount] = {};
  PyObject *order_overlap = nullptr, *insert_ir = nullptr;
  PyObject *handlers[5] = {};  // in engine::Handler order
};
Own &own();

// Whether self finds the rule's own order_ins (no override).
bool own_order_ins(PyObject *self, RuleId id);
// The items of any sequence (a list read directly, anything else iterated once).
void read_items(RulesHost &h, PyObject *seq, List &out);
// "order_ins() got multiple values for keyword argument 'name'" when the
// keywords hold `name`, or when `given` says the call at hand received it.
void refuse_duplicate(const py::dict &kwargs, const char *name, bool given = false);
// self.order_ins(sub, **kwargs) through the object.
py::object call_order_ins(PyObject *self, PyObject *sub, const py::dict &kwargs);

// Which expansion handlers of the timing rule self finds overridden (a bit per engine::Handler).
unsigned overridden_handlers(PyObject *self);

// Method tables of the rule classes (call_route.cpp, rules_timing.cpp).
// The __init__ the record of rule `id` gives its class (nullptr: it inherits one).
PyMethodDef *own_init(RuleId id);
// Gives an own rule class (made, its __init__ in place) the construction
// slot that runs the __init__ it finds (its own or its base's) directly.
void own_construction(py::handle cls, RuleId id);
extern PyMethodDef kOrderIns[kRuleCount];  // filled by init_order_ins()
void init_order_ins();
extern PyMethodDef kTimingMethods[];     // order_overlap, insert_ir, append_* (null-terminated)
extern PyMethodDef kModuleFunctions[];   // acq_olp_index, order_process, ... (null-terminated)

}  // namespace velmora::bind::rules
