// velmora.orvix.kernel: the kernel compiler's front door. Loading it imports
// the IR, the function library, the pass classes and the simulator into its
// namespace (kernel expressions are evaluated in it, and Kernel finds its
// pass classes there by name), then defines the kernel classes and binds the
// entry points `kernel`, `form_kernel` and `function`.
#include "class_builders.h"
#include "module_state.h"
#include "tree_handoff.h"
#include "runtime/py/helpers.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::kernel {
namespace {

void bind_names(py::module_ &m, const py::module_ &from, std::initializer_list<const char *> names) {
  for (const char *n : names) m.attr(n) = from.attr(n);
}

// `from <module> import *`: the names of its export list.
void import_all(py::module_ &m, const char *module) {
  py::module_ mod = py::module_::import(module);
  py::tuple names = rt::snapshot(mod.attr("__all__"));
  for (py::handle name : names) m.attr(name) = mod.attr(name);
}

// Functions a user registered before this module loaded are bound under
// their names where kernel source is evaluated, when the name is free (the
// function library binds those registered later itself).
void bind_registered(py::module_ &m) {
  py::object table = m.attr("KernelFunction").attr("all_func");
  py::list items = py::reinterpret_steal<py::list>(PyMapping_Items(table.ptr()));
  if (!items) throw py::error_already_set();
  py::dict ns = m.attr("__dict__");
  for (py::handle item : items) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) continue;
    PyObject *name = PyTuple_GET_ITEM(item.ptr(), 0);
    if (!PyUnicode_Check(name)) continue;
    int bound = PyDict_Contains(ns.ptr(), name);
    if (bound < 0) throw py::error_already_set();
    if (!bound && PyDict_SetItem(ns.ptr(), name, PyTuple_GET_ITEM(item.ptr(), 1)) < 0)
      throw py::error_already_set();
  }
}

void load(py::module_ &m) {
  State &s = state();
  s.namespace_ = m.attr("__dict__");
  // 1-5: the interpreter's modules and names, astor and numpy.
  py::module_ ast = py::module_::import("ast");
  py::module_ inspect = py::module_::import("inspect");
  m.attr("copy") = py::module_::import("copy");
  m.attr("inspect") = inspect;
  m.attr("ast") = ast;
  m.attr("astor") = py::module_::import("astor");
  bind_names(m, py::module_::import("typing"), {"Dict", "List", "Union", "Iterable", "Any", "Generic", "TypeVar"});
  bind_names(m, py::module_::import("functools"), {"wraps", "lru_cache"});
  bind_names(m, py::module_::import("itertools"), {"chain", "zip_longest"});
  m.attr("np") = py::module_::import("numpy");
  keep_parse_baseline();
  s.ast_constant = ast.attr("Constant");
  s.ast_walk = ast.attr("walk");
  // 6-7: the function library.
  import_all(m, "velmora.orvix._functions");
  m.attr("KernelFunction") = py::module_::import("velmora.orvix._functions").attr("KernelFunction");
  // 8: ten IR classes by name.
  bind_names(m, py::module_::import("velmora.orvix._ir"),
             {"IRBase", "IRWait", "IRJumpImmNormal", "IRJumpConditional", "IRMov", "IRJmov", "IRNop", "IRJumpInside",
              "IRPlaceholder", "IRTimingPlaceholder"});
  // 9-12: the pass classes.
  import_all(m, "velmora.orvix._rules");
  import_all(m, "velmora.orvix._checkers");
  import_all(m, "velmora.orvix._optimizations");
  import_all(m, "velmora.orvix._translate");
  // 13: the simulator.
  bind_names(m, py::module_::import("velmora.orvix._simulator"), {"WaveTimingSimulator", "SimulatorMeta"});
  // 14: the optional waveform-shape package.
  rt::import_waveforms(m);
  // 15-16: the export list and the classes.
  py::list all;
  all.append("kernel");
  all.append("Kernel");
  all.append("form_kernel");
  m.attr("__all__") = all;
  build_classes(m);
  // 17: the entry points.
  build_entry_points(m);
  m.attr("function") = m.attr("KernelFunction").attr("wrap");
  bind_registered(m);
}

}  // namespace
}  // namespace velmora::bind::kernel

PYBIND11_MODULE(kernel, m) {
  m.doc() = "The kernel compiler: kernel functions written in the kernel language compiled into IR instructions.";
  velmora::bind::kernel::load(m);
}
