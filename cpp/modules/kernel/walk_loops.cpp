// Loops: a for over a kernel variable is unrolled at compile time; a for
// over a register goes to the for hook of the ov function it iterates.
#include <string>

#include "modules/kernel/walk_source_cache.h"
#include "modules/kernel/walk_support.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {

bool has_hook(py::handle name, PyObject *field);
py::object on_statement(py::handle self, PyObject *const *args, Py_ssize_t nargs, PyObject *dispatch);

namespace {

void compile_time_loop(py::handle self, py::handle node, py::handle target_id) {
  bool by_var = rt::truth(call(self, kIsCompileLoopVar, {node}));
  if (!by_var && !rt::truth(call(self, kIsCompileLoopFunc, {node}))) report(self, node, "Unallowed if condition");
  py::object iter_node = rt::attr(node, names().iter);
  py::object value;
  if (!by_var && rt::truth(call(self, kIsCompileLoopFunc, {node})))
    value = visit(self, iter_node);
  else
    value = rt::steal(PyObject_GetItem(rt::attr(self, names().var_symbol).ptr(), rt::attr(iter_node, names().id).ptr()));
  int iterable = PyObject_IsInstance(value.ptr(), iterable_abc());
  if (iterable < 0) throw py::error_already_set();
  if (!iterable) {
    std::string iter_name;
    if (!name_id(iter_node, iter_name)) iter_name = source_text(self, iter_node);
    report(self, node, "veriable " + iter_name + "=" + str_of(value) + " Unallowed for loop");
  }
  refuse_flow_statements_in_loop(self, node);
  py::object it = rt::steal(PyObject_GetIter(value.ptr()));
  // Unrolling makes many objects that live on (IR instructions, node copies): a collection started by them
  // would walk every live object of the compile again.
  rt::CollectorPause pause;
  LoopMemoScope memo;
  while (PyObject *item = PyIter_Next(it.ptr())) {
    py::object element = py::reinterpret_steal<py::object>(item);
    rt::check(PyObject_SetItem(rt::attr(self, names().var_symbol).ptr(), target_id.ptr(), element.ptr()) == 0);
    py::tuple body = rt::snapshot(rt::attr(node, names().body));
    for (py::handle s : body) visit(self, s);
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  if (rt::truth(rt::attr(node, names().orelse))) report(self, node, "Unallowed else condition in Compile-time loops");
}

void run_time_loop(py::handle self, py::handle node, const std::string &target) {
  py::object iter_node = rt::attr(node, names().iter);
  py::object name;
  if (is_a(iter_node, ast().Call)) {
    py::object func = rt::attr(iter_node, names().func);
    if (is_a(func, ast().Attribute) && name_is(rt::attr(func, names().value), {"ov", "orvix"})) name = rt::attr(func, names().attr);
  }
  if (!name)
    report(self, node, "the loop over register " + target + " needs a run-time loop function such as ov.loop");
  if (!has_hook(name, names().on_for))
    report(self, node, "the loop over register " + target + " needs a run-time loop function: ov." + str_of(name) +
                           " is none");
  py::object value = visit(self, iter_node);
  call(self, kOvFuncOnFor, {iter_node, node, value});
}

}  // namespace

py::object m_is_compile_loop_var(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::object iter_node = rt::attr(args[0], names().iter);
  if (!is_a(iter_node, ast().Name)) return py::bool_(false);
  return py::bool_(contains(rt::attr(self, names().var_symbol), rt::attr(iter_node, names().id)));
}

py::object m_is_compile_loop_func(py::handle self, PyObject *const *args, Py_ssize_t) {
  if (!is_a(rt::attr(args[0], names().iter), ast().Call)) return py::bool_(false);
  return py::bool_(contains(rt::attr(self, names().var_symbol), rt::attr(rt::attr(args[0], names().target), names().id)));
}

py::object m_ov_func_on_for(py::handle self, PyObject *const *args, Py_ssize_t nargs) {
  return on_statement(self, args, nargs, names().for_call);
}

py::object m_visit_for(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object target = rt::attr(node, names().target);
  std::string id;
  if (!name_id(target, id))
    report(self, node, "the iter variable " + source_text(self, target) + " is not defined");
  py::object target_id = rt::attr(target, names().id);
  if (contains(rt::attr(self, names().var_symbol), target_id))
    compile_time_loop(self, node, target_id);
  else if (contains(rt::attr(self, names().register_symbol), target_id))
    run_time_loop(self, node, id);
  else
    report(self, node, "the iter variable " + id + " is not defined");
  return py::none();
}

}  // namespace velmora::bind::kernel
