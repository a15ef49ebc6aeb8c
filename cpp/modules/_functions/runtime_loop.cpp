// The run-time counted loop: `for r in ov.loop(n):` runs its body n times on
// the sequencer. The body is compiled twice, into two scopes: one copy laid
// out ahead of the loop label (the first pass) and one repeated n - 1 times
// by the loop instruction. A loop counts its passes on the loop register of
// its nesting depth among run-time loops: the outermost on register 0
// ("lopi"), the next on 1 ("lopid"), then 2 ("lopit") and 3 ("lopiq").
#include "convert.h"
#include "functions.h"
#include "scopes.h"

namespace velmora::bind::_functions {

namespace {

// The depth found by loop_depth serves directly as the register number, so depths 0 to 3 pass and
// 4 is refused. The refusal text and the help text of loop spell this limit out in words and must
// change with it.
constexpr long long kLoopRegisters = 4;

// IRNativeLoop(repeats, label, loop_reg=reg, kernel=kernel), the class read
// from the module namespace at call time.
py::object make_loop(PyObject *repeats, PyObject *label, long long reg, PyObject *kernel) {
  static PyObject *const k_loop_reg = rt::key("loop_reg");
  py::object type = global("IRNativeLoop");
  py::object reg_value = rt::pyint(reg);
  // Vectorcall matches these names, in order, to the values after the two positional ones, so
  // loop_reg pairs with reg_value and the second name with kernel.
  py::object names = rt::steal(PyTuple_Pack(2, k_loop_reg, st().n.kernel));
  PyObject *args[] = {repeats, label, reg_value.ptr(), kernel};
  return rt::steal(PyObject_Vectorcall(type.ptr(), args, 2, names.ptr()));
}

PyObject *loop(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    // Calling loop only checks the count and hands it back; the instructions come from
    // with_for_loop.
    return whole_number(a[0], {"loop", "the count"}, "count").release().ptr();
  });
}

PyObject *with_for_loop(PyObject *, PyObject *const *a, Py_ssize_t nargs) {
  return rt::guarded([&]() -> PyObject * {
    const Names &n = st().n;
    PyObject *kernel = a[0], *node = a[1];
    // The count arrives through *args, so its presence has to be checked before a[2] is read.
    if (nargs < 3) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      throw py::error_already_set();
    }
    PyObject *count = a[2];
    py::object zero = rt::pyint(0);
    int negative = PyObject_RichCompareBool(count, zero.ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    if (negative)
      kernel_error(kernel, node,
                   "The \"loop\" function is used in the \"for\" statement, but the loop count is less than 0.");
    py::object orelse = statements(node, n.orelse);
    if (PyTuple_GET_SIZE(orelse.ptr()) != 0)
      kernel_error(kernel, node,
                   "The \"loop\" function is used in the \"for\" statement, but an \"else\" block is not supported "
                   "by a run-time loop.");

    // Counts the loops already around this one: 0 for an outermost loop, 1 for a loop in its body.
    long long depth = loop_depth(kernel);  // the loop's register
    if (depth >= kLoopRegisters) {
      py::object msg = rt::steal(PyUnicode_FromFormat(
          "The \"loop\" function is used in the \"for\" statement inside %lld other run-time loops, but at most "
          "four hardware loops may nest (loop registers 0 to 3).",
          depth));
      kernel_error(kernel, node, msg.ptr());
    }

    py::object line = rt::attr(node, n.lineno);
    py::object label = make_ir("IRPlaceholder", {});
    rt::set_attr(label.ptr(), n.line, line.ptr());
    py::object one = rt::pyint(1);
    // The first pass is laid out separately, so a count of 5 gives 4 repeats. A count of 0 gives
    // -1 here, but that instruction is never emitted.
    py::object repeats = rt::steal(PyNumber_Subtract(count, one.ptr()));
    py::object loop_ir = make_loop(repeats.ptr(), label.ptr(), depth, kernel);
    rt::set_attr(loop_ir.ptr(), n.line, line.ptr());

    py::object loop_scope = new_scope(kernel);
    py::object pre_loop_scope = new_scope(kernel);
    // Both scopes need the mark before any statement is compiled, because a nested loop reads its
    // depth through them. With depth 0 here, an inner loop finds 1 and takes register 1.
    mark_loop_body(loop_scope.ptr(), depth + 1);
    mark_loop_body(pre_loop_scope.ptr(), depth + 1);
    py::object body = statements(node, n.body);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(body.ptr()); ++i) {
      PyObject *statement = PyTuple_GET_ITEM(body.ptr(), i);
      // Each statement is compiled twice, so whatever its compilation does beyond filling the
      // scope happens twice, even for counts of 0 and 1.
      compile_in(pre_loop_scope.ptr(), statement);
      compile_in(loop_scope.ptr(), statement);
    }
    py::object repeated = compiled(loop_scope.ptr());
    py::object first_pass = compiled(pre_loop_scope.ptr());
    // The kernel ends with the highest counters of itself and both scopes, so later statements do
    // not reuse numbers handed out in either copy.
    carry_counters(pre_loop_scope.ptr(), kernel);
    carry_counters(loop_scope.ptr(), kernel);

    // Tested only after compiling, so an error in the body is still raised for a count of 0 and
    // the counters still advance.
    int is_zero = PyObject_RichCompareBool(count, zero.ptr(), Py_EQ);
    if (is_zero < 0) throw py::error_already_set();
    if (is_zero) Py_RETURN_NONE;
    int is_one = PyObject_RichCompareBool(count, one.ptr(), Py_EQ);
    if (is_one < 0) throw py::error_already_set();
    py::object target = rt::attr(kernel, n.instruction_list);
    // A single pass needs neither label nor loop instruction, so one copy of the body is enough.
    if (is_one) {
      extend_list(target.ptr(), repeated.ptr());
      Py_RETURN_NONE;
    }
    // This takes over the new list made by compiled, so appending leaves the scope's own list
    // alone. For a body A, B and a count of 3 the layout is A, B, label, A, B, loop with 2
    // repeats.
    py::list layout = py::reinterpret_steal<py::list>(first_pass.release());
    layout.append(label);
    for (auto item : py::reinterpret_borrow<py::list>(repeated)) layout.append(item);
    layout.append(loop_ir);
    // The kernel's list is extended only here, once the whole layout is built, so a failure while
    // compiling the body adds no partial loop to it.
    extend_list(target.ptr(), layout.ptr());
    Py_RETURN_NONE;
  });
}

}  // namespace

// The static local is built on the first call, and the returned reference stays valid afterwards.
const FnSpec &spec_loop() {
  static const FnSpec s{"loop", "count: int", "count", nullptr,
                        "The count of a run-time loop: `for r in ov.loop(n):` runs its body n times.\n\n"
                        "count: a whole number from 0 (an int, or a float with no fraction such as 1e3; 2.5 is "
                        "refused, and so is a register: declare a count `n: ov.Int = 100`). The loop target must be a "
                        "declared register (`r: ov.Reg = 0`). The sequencer repeats the body: one copy runs "
                        "before the loop label, the loop instruction repeats it count - 1 times; a count of 1 "
                        "emits the body once, 0 nothing. Loops nest up to four deep, each level on its own "
                        "loop register (\"lopi\" outermost, then \"lopid\", \"lopit\", \"lopiq\"); a fifth "
                        "level is refused.",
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
