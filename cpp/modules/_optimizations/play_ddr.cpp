// PlayDDROptimizer: on a list with waveform-memory play, opens the
// trigger-wait groups, turns waits into play start delays, drops delay
// filler and cuts surplus no-operation filler. The plan is made by the core
// (core/optimizations/ddr_rewrite.h); this file reads the objects for it and
// carries it out.
#include <climits>
#include <cmath>
#include <vector>

#include "core/optimizations/ddr_rewrite.h"
#include "modules/_optimizations/ddr_steps.h"
#include "modules/_optimizations/optimizers.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/ir.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::optimizations {

namespace {

// The trigger-wait groups opened: every IRWaitTrig followed by its members
// (the plan leaves the owner out).
py::list splice(PyObject *ir_list) {
  py::object items = rt::snapshot(ir_list);
  py::list out;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    if (PyList_Append(out.ptr(), item) < 0) throw py::error_already_set();
    if (rt::kind_of(item) == rt::Kind::IRWaitTrig) {
      py::object members = rt::snapshot(rt::attr(item, ddr_keys().ir_sub).ptr());
      for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(members.ptr()); ++j)
        if (PyList_Append(out.ptr(), PyTuple_GET_ITEM(members.ptr(), j)) < 0) throw py::error_already_set();
    }
  }
  return out;
}

// A jump label that took the tag of an item left out names the next item
// kept instead (`items`: the list or tuple the plan's positions index).
void pass_tags_on(const py::object &items, const std::vector<opt::Retarget> &moves) {
  for (const auto &r : moves) {
    if (r.kept == SIZE_MAX) continue;
    PyObject *label = PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(r.label));
    PyObject *dropped = PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(r.dropped));
    PyObject *kept = PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(r.kept));
    if (names(label, dropped)) name_instead(label, kept);
  }
}

// A new list of the items of `seq` (a list, or a tuple, that no user code
// changes meanwhile) at the positions `kept`, in order.
py::list items_at(py::handle seq, const std::vector<std::size_t> &kept) {
  PyObject *const *all = PySequence_Fast_ITEMS(seq.ptr());
  py::list out(static_cast<Py_ssize_t>(kept.size()));
  for (std::size_t i = 0; i < kept.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(all[kept[i]]));
  return out;
}

py::object optimize(py::handle self, py::handle ir_list_arg) {
  PyObject *ir_list = ir_list_arg.ptr();
  py::list spliced = splice(ir_list);
  const Py_ssize_t n = PyList_GET_SIZE(spliced.ptr());
  std::vector<opt::Kind> kinds(static_cast<std::size_t>(n));
  std::vector<char> fake(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *item = PyList_GET_ITEM(spliced.ptr(), i);
    const rt::TypeInfo &ti = rt::type_info(Py_TYPE(item));
    kinds[static_cast<std::size_t>(i)] = rewrite_kind(ti.kind, ti.cats);
    fake[static_cast<std::size_t>(i)] = (ti.cats & rt::kFake) != 0;
  }
  const opt::RewritePlan plan = opt::plan_rewrite(kinds, fake);
  // Waits that come before the same play add up in its start delay.
  std::vector<char> delayed(static_cast<std::size_t>(n), 0);  // plays given a delay by this call
  for (const auto &[w, p] : plan.delays) {
    delay_play(PyList_GET_ITEM(spliced.ptr(), static_cast<Py_ssize_t>(w)),
               PyList_GET_ITEM(spliced.ptr(), static_cast<Py_ssize_t>(p)), delayed[p] != 0);
    delayed[p] = 1;
  }
  if (plan.has_play) rt::set_attr(self, ddr_keys().enable, Py_True);
  int enabled = PyObject_IsTrue(rt::attr(self, ddr_keys().enable).ptr());
  if (enabled < 0) throw py::error_already_set();
  if (!enabled) return py::reinterpret_borrow<py::object>(ir_list);
  pass_tags_on(spliced, plan.retarget);
  py::list result = items_at(spliced, plan.kept);
  PyObject *r = PyObject_CallMethodOneArg(self.ptr(), ddr_keys().trim, result.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

py::object trim(py::handle self, py::handle ir_list) {
  rt::require_list_arg(ir_list, "_optimize_useless_nop", "ir_list");
  py::object items = rt::snapshot(ir_list.ptr());
  const std::size_t n = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
  if (n == 0) return py::list();
  py::object map = rt::attr(self, ddr_keys().max_nop_map);
  py::object fallback = rt::attr(self, ddr_keys().default_max);
  std::vector<opt::Kind> kinds(n);
  std::vector<std::int64_t> caps(n, 0);
  std::vector<char> fake(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
    const rt::TypeInfo &ti = rt::type_info(Py_TYPE(item));
    fake[i] = (ti.cats & rt::kFake) != 0;
    kinds[i] = trim_kind(ti.kind);
    if (i == 0 || kinds[i] == opt::Kind::other)
      caps[i] = cap_of(reinterpret_cast<PyObject *>(Py_TYPE(item)), map.ptr(), fallback.ptr());
  }
  const opt::TrimPlan plan = opt::plan_trim(kinds, caps, fake);
  // A jump label whose target filler was dropped names the next item kept.
  pass_tags_on(items, plan.retarget);
  return items_at(items, plan.kept);
}

const rt::Signature kTrim{
    "_optimize_useless_nop", "$self, ir_list",
    "A new list without the no-operations beyond the cap of the instruction before them (MAX_NOP_MAP by exact "
    "class, else DEFAULT_MAX_NOP_COUNT); each jump label lets one more through, and a label whose filler is "
    "dropped names the next instruction kept."};
const rt::Signature kOptimize{
    "optimize_ir", "$self, ir_list, **kwargs",
    "On a list with waveform-memory play: open the trigger-wait groups, add the waits before each play into its "
    "start delay, drop delay filler and cut surplus no-operations; any other list comes back unchanged."};
PyMethodDef trim_def = rt::method_def<trim, kTrim>();
PyMethodDef optimize_def = rt::method_def<optimize, kOptimize>();

}  // namespace

void bind_play_ddr(const OptimizerClasses &made) {
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  py::handle cls = class_of(made, OptimizerClass::PlayDDR);
  cls.attr("DEFAULT_MAX_NOP_COUNT") = 3;
  py::dict caps;
  caps[ir.attr("IRPlayDDRImm")] = 3;
  caps[ir.attr("IRJumpImmNormal")] = 3;
  caps[ir.attr("IRNativeLoop")] = 4;
  caps[ir.attr("IRWaitDDR")] = 3;
  caps[ir.attr("IRDelay")] = 0;
  cls.attr("MAX_NOP_MAP") = caps;
  cls.attr("enable") = false;  // until optimize_ir meets a waveform-memory play
  rt::add_method(cls, &trim_def);
  rt::add_method(cls, &optimize_def);
  keep_own_class(OwnOptimizer::ddr, cls);
}

}  // namespace velmora::bind::optimizations
