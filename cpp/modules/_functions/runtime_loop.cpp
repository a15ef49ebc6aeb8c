// The run-time counted loop: `for r in ov.loop(n):` runs its body n times on
// the sequencer. The body is compiled twice, into two scopes: one copy laid
// out ahead of the loop label (the first pass) and one repeated n - 1 times
// by the loop instruction.
#include "convert.h"
#include "functions.h"
#include "scopes.h"

namespace velmora::bind::_functions {

namespace {

PyObject *loop(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * { return to_int(a[0], "count").release().ptr(); });
}

PyObject *with_for_loop(PyObject *, PyObject *const *a, Py_ssize_t nargs) {
  return rt::guarded([&]() -> PyObject * {
    const Names &n = st().n;
    PyObject *kernel = a[0], *node = a[1];
    if (nargs < 3) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      throw_py();
    }
    PyObject *count = a[2];
    py::object zero = pyint(0);
    int negative = PyObject_RichCompareBool(count, zero.ptr(), Py_LT);
    if (negative < 0) throw_py();
    if (negative)
      kernel_error(kernel, node,
                   "The \"loop\" function is used in the \"for\" statement, but the loop count is less than 0.");
    py::object orelse = statements(node, n.orelse);
    if (PyTuple_GET_SIZE(orelse.ptr()) != 0)
      kernel_error(kernel, node,
                   "The \"loop\" function is used in the \"for\" statement, but an \"else\" block is not supported "
                   "by a run-time loop.");

    py::object line = getattr(node, n.lineno);
    py::object label = make_ir("IRPlaceholder", {});
    setattr(label.ptr(), n.line, line.ptr());
    py::object one = pyint(1);
    py::object repeats = steal(PyNumber_Subtract(count, one.ptr()));
    py::object loop_ir = make_ir("IRNativeLoop", {repeats.ptr(), label.ptr()}, kernel);
    setattr(loop_ir.ptr(), n.line, line.ptr());

    py::object loop_scope = new_scope(kernel);
    py::object pre_loop_scope = new_scope(kernel);
    py::object body = statements(node, n.body);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(body.ptr()); ++i) {
      PyObject *statement = PyTuple_GET_ITEM(body.ptr(), i);
      compile_in(pre_loop_scope.ptr(), statement);
      compile_in(loop_scope.ptr(), statement);
    }
    py::object repeated = compiled(loop_scope.ptr());
    py::object first_pass = compiled(pre_loop_scope.ptr());
    carry_counters(pre_loop_scope.ptr(), kernel);
    carry_counters(loop_scope.ptr(), kernel);

    int is_zero = PyObject_RichCompareBool(count, zero.ptr(), Py_EQ);
    if (is_zero < 0) throw_py();
    if (is_zero) Py_RETURN_NONE;
    int is_one = PyObject_RichCompareBool(count, one.ptr(), Py_EQ);
    if (is_one < 0) throw_py();
    py::object target = getattr(kernel, n.instruction_list);
    if (is_one) {
      extend_list(target.ptr(), repeated.ptr());
      Py_RETURN_NONE;
    }
    py::list layout = py::reinterpret_steal<py::list>(first_pass.release());
    layout.append(label);
    for (auto item : py::reinterpret_borrow<py::list>(repeated)) layout.append(item);
    layout.append(loop_ir);
    extend_list(target.ptr(), layout.ptr());
    Py_RETURN_NONE;
  });
}

}  // namespace

const FnSpec &spec_loop() {
  static const FnSpec s{"loop", "count: int", "count", nullptr,
                        "The count of a run-time loop: `for r in ov.loop(n):` runs its body n times.\n\n"
                        "count: an integer from 0 (a number is cut to an integer). The loop target must be a "
                        "declared register (`r: ov.Reg = 0`). The sequencer repeats the body: one copy runs "
                        "before the loop label, the loop instruction repeats it count - 1 times; a count of 1 "
                        "emits the body once, 0 nothing.",
                        loop};
  return s;
}
const FnSpec &spec_with_for_loop() {
  static const FnSpec s{"with_for_loop", "kernel: 'Kernel', node: 'ast.For', *args", "kernel, node, *args", nullptr,
                        "The for hook of loop: compile the body in scopes and emit the sequencer loop.",
                        with_for_loop};
  return s;
}

}  // namespace velmora::bind::_functions
