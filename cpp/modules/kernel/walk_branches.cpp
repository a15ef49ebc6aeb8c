// Branches: an if on an ov function goes to that function's if hook; an if
// on a register compared with a constant becomes the register branch
// (conditional jump, then-arm, inside jump, else label, else-arm, closing
// wait, end label).
#include <string>

#include "core/kernel/judgement.h"
#include "modules/kernel/walk_support.h"

namespace velmora::bind::kernel {

namespace core = ::velmora::kernel;

namespace {

// The ov function an if or for statement calls: its attribute name when the
// call is `ov.<name>(...)` or `orvix.<name>(...)`, else a null object.
py::object ov_function(py::handle call_node) {
  if (!is_a(call_node, ast().Call)) return py::object();
  py::object func = attr_of(call_node, "func");
  if (!is_a(func, ast().Attribute)) return py::object();
  if (!name_is(attr_of(func, "value"), {"ov", "orvix"})) return py::object();
  return attr_of(func, "attr");
}

}  // namespace

// Shared with the loops: whether the registered entry of `name` has the hook
// stored under `field` ("on_if", "on_for").
bool has_hook(py::handle name, const char *field) {
  if (!PyUnicode_Check(name.ptr())) return false;
  py::object entry = registry_entry(name);
  if (!entry) return false;
  PyObject *hook = PyObject_GetAttrString(entry.ptr(), field);
  if (!hook) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  py::object h = py::reinterpret_steal<py::object>(hook);
  int t = PyObject_IsTrue(hook);
  if (t < 0) throw py::error_already_set();
  return t == 1;
}

// Shared with the loops: copies of the call and the statement, the call's
// function made the bare name, keywords refused, then the entry's hook.
py::object on_statement(py::handle self, PyObject *const *args, Py_ssize_t nargs, const char *dispatch) {
  py::object call_copy = shallow_copy(args[0]);
  py::object stmt_copy = shallow_copy(args[1]);
  py::object attr_call = attr_of(call_copy, "func");
  py::object name = attr_of(attr_call, "attr");
  py::object load = rt::steal(PyObject_CallNoArgs(ast().Load));
  set_attr(call_copy, "func", rt::steal(PyObject_CallFunctionObjArgs(ast().Name, name.ptr(), load.ptr(), nullptr)));
  int kw = PyObject_IsTrue(attr_of(call_copy, "keywords").ptr());
  if (kw < 0) throw py::error_already_set();
  if (kw) report(self, call_copy, "Function ov." + str_of(name) + " could not have keywords");
  py::object entry = registry_entry(name);
  if (entry) {
    py::tuple hook_args(2 + (nargs - 2));
    hook_args[0] = self;
    hook_args[1] = stmt_copy;
    for (Py_ssize_t i = 2; i < nargs; ++i) hook_args[i] = py::handle(args[i]);
    py::object method = attr_of(entry, dispatch);
    rt::steal(PyObject_Call(method.ptr(), hook_args.ptr(), nullptr));
  }
  return py::make_tuple(call_copy, stmt_copy);
}

py::object m_ov_func_on_if(py::handle self, PyObject *const *args, Py_ssize_t nargs) {
  return on_statement(self, args, nargs, "if_call");
}

py::object m_visit_if(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object test = attr_of(node, "test");
  if (!is_a(test, ast().Call)) {
    call(self, kJudgmentJump, {node});
    return py::none();
  }
  py::object name = ov_function(test);
  if (!name)
    report(self, node, "Unallowed if condition: only an ov function with a run-time branch can be called in the test");
  if (!has_hook(name, "on_if"))
    report(self, node, "Unallowed if condition: ov." + str_of(name) + " has no run-time branch");
  py::object value = visit(self, test);
  call(self, kOvFuncOnIf, {test, node, value});
  return py::none();
}

py::object m_judgment_jump(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object test = attr_of(node, "test");
  if (!is_a(test, ast().Compare)) report(self, node, "Unknown judgement type");
  visit(self, test);
  py::object list = attr_of(self, "instruction_list");
  Py_ssize_t n = PyObject_Length(list.ptr());
  if (n < 0) throw py::error_already_set();
  if (n == 0) report(self, node, "Unknown judgement type");
  py::object last = rt::steal(PySequence_GetItem(list.ptr(), n - 1));
  py::object judge_tag = attr_of(last, "tag");
  py::tuple body = rt::snapshot(attr_of(node, "body"));
  for (py::handle s : body) visit(self, s);
  py::object inside = rt::steal(PyObject_CallNoArgs(global("IRJumpInside").ptr()));
  append_ir(self, inside);
  py::object jail_tag = attr_of(inside, "tag");
  py::object else_label = rt::steal(PyObject_CallNoArgs(global("IRTimingPlaceholder").ptr()));
  append_ir(self, else_label);
  set_attr(else_label, "tag", judge_tag);
  py::tuple orelse = rt::snapshot(attr_of(node, "orelse"));
  for (py::handle s : orelse) visit(self, s);
  py::dict kw;
  kw["kernel"] = self;
  append_ir(self, rt::steal(PyObject_Call(global("IRWait").ptr(), py::make_tuple(core::kBranchWaitSeconds).ptr(),
                                          kw.ptr())));
  py::object end_label = rt::steal(PyObject_CallNoArgs(global("IRTimingPlaceholder").ptr()));
  append_ir(self, end_label);
  set_attr(end_label, "tag", jail_tag);
  return py::none();
}

py::object m_visit_compare(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::tuple ops = rt::snapshot(attr_of(node, "ops"));
  py::tuple comparators = rt::snapshot(attr_of(node, "comparators"));
  if (PyTuple_GET_SIZE(ops.ptr()) > 1 || PyTuple_GET_SIZE(comparators.ptr()) > 1)
    report(self, node, "Chained comparisons are not allowed");
  if (PyTuple_GET_SIZE(ops.ptr()) == 0 || PyTuple_GET_SIZE(comparators.ptr()) == 0)
    report(self, node, "Unknown comparison operator");
  call(self, kSetJudgeSymbol, {attr_of(node, "left"), comparators[0], node});
  return py::none();
}

py::object m_set_judge_symbol(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[2];
  py::tuple ops = rt::snapshot(attr_of(node, "ops"));
  if (PyTuple_GET_SIZE(ops.ptr()) == 0) report(self, node, "Unknown comparison operator");
  py::handle op = ops[0];
  PyObject *t = reinterpret_cast<PyObject *>(Py_TYPE(op.ptr()));
  core::Judge j = t == ast().Eq ? core::Judge::eq
                  : t == ast().Gt ? core::Judge::gt
                  : t == ast().Lt ? core::Judge::lt
                                  : core::Judge::none;
  if (j == core::Judge::none) report(self, node, "Unknown comparison operator " + str_of(op));
  static const Method by_judge[] = {kHandleEq, kHandleGt, kHandleLt};
  return call(self, by_judge[static_cast<int>(j)], {args[0], args[1], node});
}

py::object m_handle_eq(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle left = args[0], right = args[1], node = args[2];
  std::string name;
  if (!name_id(left, name) || !is_a(right, ast().Constant)) report(self, node, "Symbol comparisons are not allowed");
  py::object judge = attr_of(right, "value");
  py::object regs = attr_of(self, "register_symbol");
  py::object key = rt::steal(PyUnicode_FromFormat("feedbackchnl_%U", attr_of(left, "id").ptr()));
  if (!contains(regs, key) || !contains(regs, attr_of(left, "id")))
    report(self, node, "Variable \"" + name + "\" is not a register: a branch compares a register with a constant");
  py::object feedback = rt::steal(PyObject_GetItem(regs.ptr(), key.ptr()));
  py::object reg = rt::steal(PyObject_GetItem(regs.ptr(), attr_of(left, "id").ptr()));
  append_ir(self, rt::steal(PyObject_CallFunctionObjArgs(global("IRJumpConditional").ptr(), reg.ptr(), judge.ptr(),
                                                         feedback.ptr(), nullptr)));
  return py::none();
}

py::object m_handle_refused(py::handle self, PyObject *const *args, Py_ssize_t) {
  report(self, args[2], str_of(args[2]) + " are not allowed");
}

py::object m_get_compare_type(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::object test = attr_of(args[0], "test");
  if (!is_a(test, ast().Compare)) report(self, args[0], "Unallowed variable declaration");
  return attr_of(test, "ops");
}

}  // namespace velmora::bind::kernel
