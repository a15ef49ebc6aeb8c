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
  // Each mismatch gives the null object that m_visit_if tests for before it asks has_hook about
  // the name.
  if (!is_a(call_node, ast().Call)) return py::object();
  py::object func = rt::attr(call_node, names().func);
  if (!is_a(func, ast().Attribute)) return py::object();
  if (!name_is(rt::attr(func, names().value), {"ov", "orvix"})) return py::object();
  return rt::attr(func, names().attr);
}

}  // namespace

// Shared with the loops: whether the registered entry of `name` has the hook
// stored under `field` ("on_if", "on_for").
bool has_hook(py::handle name, PyObject *field) {
  if (!PyUnicode_Check(name.ptr())) return false;
  py::object entry = registry_entry(name);
  if (!entry) return false;
  py::object hook = rt::optional_attr(entry, field);
  // A hook attribute that is absent, None or otherwise false counts as no hook.
  return hook && rt::truth(hook);
}

// Shared with the loops: copies of the call and the statement, the call's
// function made the bare name, keywords refused, then the entry's hook.
py::object on_statement(py::handle self, PyObject *const *args, Py_ssize_t nargs, PyObject *dispatch) {
  // The function is replaced further down, so the work is done on copies and the caller's call
  // node keeps its `ov.<name>` form. The copies are shallow: rebind their attributes, but do not
  // change child nodes in place, since the originals share them.
  py::object call_copy = shallow_copy(args[0]);
  py::object stmt_copy = shallow_copy(args[1]);
  py::object attr_call = rt::attr(call_copy, names().func);
  py::object name = rt::attr(attr_call, names().attr);
  py::object load = rt::steal(PyObject_CallNoArgs(ast().Load));
  rt::set_attr(call_copy, names().func, rt::steal(PyObject_CallFunctionObjArgs(ast().Name, name.ptr(), load.ptr(), nullptr)));
  // The keywords list is true when it holds at least one entry; -1 means the truth test itself
  // raised.
  int kw = PyObject_IsTrue(rt::attr(call_copy, names().keywords).ptr());
  if (kw < 0) throw py::error_already_set();
  if (kw) report(self, call_copy, "Function ov." + str_of(name) + " could not have keywords");
  py::object entry = registry_entry(name);
  if (entry) {
    // The call is left out of the hook's arguments. From m_visit_if, nargs is 3 (test, node,
    // value), so the tuple has three places: self, the statement copy and the value.
    py::tuple hook_args(2 + (nargs - 2));
    hook_args[0] = self;
    hook_args[1] = stmt_copy;
    for (Py_ssize_t i = 2; i < nargs; ++i) hook_args[i] = py::handle(args[i]);
    py::object method = rt::attr(entry, dispatch);
    // The hook's own result is dropped; the caller gets the two copies whether or not an entry was
    // found.
    rt::steal(PyObject_Call(method.ptr(), hook_args.ptr(), nullptr));
  }
  return py::make_tuple(call_copy, stmt_copy);
}

py::object m_ov_func_on_if(py::handle self, PyObject *const *args, Py_ssize_t nargs) {
  return on_statement(self, args, nargs, names().if_call);
}

py::object m_visit_if(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object test = rt::attr(node, names().test);
  // Anything but a call goes to m_judgment_jump, which in turn accepts only a comparison.
  if (!is_a(test, ast().Call)) {
    call(self, kJudgmentJump, {node});
    return py::none();
  }
  py::object name = ov_function(test);
  if (!name)
    report(self, node, "Unallowed if condition: only an ov function with a run-time branch can be called in the test");
  if (!has_hook(name, names().on_if))
    report(self, node, "Unallowed if condition: ov." + str_of(name) + " has no run-time branch");
  // The test is visited only after both checks, so a refused call is not walked first. The
  // resulting value reaches the hook as its last argument.
  py::object value = visit(self, test);
  call(self, kOvFuncOnIf, {test, node, value});
  return py::none();
}

py::object m_judgment_jump(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object test = rt::attr(node, names().test);
  if (!is_a(test, ast().Compare)) report(self, node, "Unknown judgement type");
  // Visiting the comparison appends the conditional jump by way of m_visit_compare,
  // m_set_judge_symbol and m_handle_eq. The code below depends on that jump being the last
  // instruction in the list.
  visit(self, test);
  py::object list = rt::attr(self, names().instruction_list);
  Py_ssize_t n = PyObject_Length(list.ptr());
  if (n < 0) throw py::error_already_set();
  if (n == 0) report(self, node, "Unknown judgement type");
  py::object last = rt::steal(PySequence_GetItem(list.ptr(), n - 1));
  // Read the tag before visiting the body: once the then-arm appends its own instructions, the
  // last one is no longer the conditional jump.
  py::object judge_tag = rt::attr(last, names().tag);
  py::tuple body = rt::snapshot(rt::attr(node, names().body));
  for (py::handle s : body) visit(self, s);
  // Ends the then-arm by jumping to the end label, so that it does not run on into the else-arm.
  py::object inside = rt::steal(PyObject_CallNoArgs(global("IRJumpInside").ptr()));
  append_ir(self, inside);
  py::object jail_tag = rt::attr(inside, names().tag);
  py::object else_label = rt::steal(PyObject_CallNoArgs(global("IRTimingPlaceholder").ptr()));
  append_ir(self, else_label);
  // Sharing the conditional jump's tag makes this placeholder its target, the start of the
  // else-arm.
  rt::set_attr(else_label, names().tag, judge_tag);
  // Without an else this is empty and the loop does nothing, but both labels are still appended:
  // `if r == 1:` gives jump, body, inside jump, else label, wait, end label.
  py::tuple orelse = rt::snapshot(rt::attr(node, names().orelse));
  for (py::handle s : orelse) visit(self, s);
  py::dict kw;
  kw["kernel"] = self;
  // The wait stands before the end label, so the else path runs through it while the then-arm's
  // inside jump passes over it.
  append_ir(self, rt::steal(PyObject_Call(global("IRWait").ptr(), py::make_tuple(core::kBranchWaitSeconds).ptr(),
                                          kw.ptr())));
  py::object end_label = rt::steal(PyObject_CallNoArgs(global("IRTimingPlaceholder").ptr()));
  append_ir(self, end_label);
  rt::set_attr(end_label, names().tag, jail_tag);
  return py::none();
}

py::object m_visit_compare(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::tuple ops = rt::snapshot(rt::attr(node, names().ops));
  py::tuple comparators = rt::snapshot(rt::attr(node, names().comparators));
  // `0 < r < 5` parses to one node with two operators and two comparators, and is refused here.
  if (PyTuple_GET_SIZE(ops.ptr()) > 1 || PyTuple_GET_SIZE(comparators.ptr()) > 1)
    report(self, node, "Chained comparisons are not allowed");
  if (PyTuple_GET_SIZE(ops.ptr()) == 0 || PyTuple_GET_SIZE(comparators.ptr()) == 0)
    report(self, node, "Unknown comparison operator");
  // The node goes along as third argument because m_set_judge_symbol reads the operator from it
  // again and reports errors against it.
  call(self, kSetJudgeSymbol, {rt::attr(node, names().left), comparators[0], node});
  return py::none();
}

py::object m_set_judge_symbol(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[2];
  py::tuple ops = rt::snapshot(rt::attr(node, names().ops));
  if (PyTuple_GET_SIZE(ops.ptr()) == 0) report(self, node, "Unknown comparison operator");
  py::handle op = ops[0];
  PyObject *t = reinterpret_cast<PyObject *>(Py_TYPE(op.ptr()));
  // The operator's exact type is compared, so `!=`, `<=`, `in` and the rest all end as none.
  core::Judge j = t == ast().Eq ? core::Judge::eq
                  : t == ast().Gt ? core::Judge::gt
                  : t == ast().Lt ? core::Judge::lt
                                  : core::Judge::none;
  if (j == core::Judge::none) report(self, node, "Unknown comparison operator " + str_of(op));
  // Indexed by the numeric value of Judge, so the order here must follow eq, gt, lt. The value
  // none has no entry, which is why it has to be refused above.
  static const Method by_judge[] = {kHandleEq, kHandleGt, kHandleLt};
  return call(self, by_judge[static_cast<int>(j)], {args[0], args[1], node});
}

py::object m_handle_eq(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle left = args[0], right = args[1], node = args[2];
  std::string name;
  // The register must stand on the left: `1 == r` is refused, and so is `r == -1`, which parses to
  // a unary operation and not a constant.
  if (!name_id(left, name) || !is_a(right, ast().Constant))
    report(self, node,
           "Symbol comparisons are not allowed: a branch compares a register's name with a whole number from 0 to " +
               std::to_string(core::kBranchConstantMax) + ", written as it is (`if r == 1:`)");
  py::object judge = rt::attr(right, names().value);
  py::object regs = rt::attr(self, names().register_symbol);
  // A register has two entries in register_symbol: for `r`, the register under "r" and its
  // feedback channel under "feedbackchnl_r". The jump needs both.
  py::object key = rt::steal(PyUnicode_FromFormat("feedbackchnl_%U", rt::attr(left, names().id).ptr()));
  py::object id = rt::attr(left, names().id);
  // Both outcomes inside this block end in a report, so the lookups further down can count on both
  // keys being there.
  if (!contains(regs, key) || !contains(regs, id)) {
    // a name the kernel never declared is told so, with the declaration a branch needs
    py::object declared = call(self, kIsRepeatSymbol, {id});
    const int known = PyObject_IsTrue(declared.ptr());
    if (known < 0) throw py::error_already_set();
    if (!known)
      report(self, node,
             "Variable \"" + name + "\" is not declared: a branch compares a register with a constant; declare it " +
                 "as a register before the branch: `" + name + ": ov.Reg = 0`");
    report(self, node, "Variable \"" + name + "\" is not a register: a branch compares a register with a constant");
  }
  // The constant is an exact int the branch line can carry: anything else would be printed as
  // another number or fail without the statement's line.
  int overflow = 0;
  // The result -1 has several causes. True is no exact int and gives -1 with no error set; an int
  // too large for long gives -1 with overflow set and also no error. Both pass the next line and
  // are refused by the range check after it.
  const long constant = PyLong_CheckExact(judge.ptr()) ? PyLong_AsLongAndOverflow(judge.ptr(), &overflow) : -1;
  if (constant == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (!PyLong_CheckExact(judge.ptr()) || overflow != 0 || constant < 0 || constant > core::kBranchConstantMax)
    report(self, node,
           "A register is compared with a whole number from 0 to " + std::to_string(core::kBranchConstantMax) +
               " (the branch line holds it in 16 bits), got " +
               str_of(rt::steal(PyObject_Repr(judge.ptr()))));
  py::object feedback = rt::steal(PyObject_GetItem(regs.ptr(), key.ptr()));
  py::object reg = rt::steal(PyObject_GetItem(regs.ptr(), rt::attr(left, names().id).ptr()));
  // Must stay the last instruction appended here, since m_judgment_jump takes the else label's tag
  // from the end of the list.
  append_ir(self, rt::steal(PyObject_CallFunctionObjArgs(global("IRJumpConditional").ptr(), reg.ptr(), judge.ptr(),
                                                         feedback.ptr(), nullptr)));
  return py::none();
}

py::object m_handle_refused(py::handle self, PyObject *const *args, Py_ssize_t) {
  // Nothing is returned after this call, so the method relies on report raising.
  report(self, args[2], str_of(args[2]) + " are not allowed");
}

py::object m_get_compare_type(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::object test = rt::attr(args[0], names().test);
  if (!is_a(test, ast().Compare)) report(self, args[0], "Unallowed variable declaration");
  // Gives the whole operator list, not its first entry: for `r == 1`, a list with one Eq node.
  return rt::attr(test, names().ops);
}

}  // namespace velmora::bind::kernel
