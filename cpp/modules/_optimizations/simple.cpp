// BaseOptimizer, JumpImmOptimizer and PlyiAmpOptimizer.
#include <cmath>

#include "modules/_optimizations/optimizers.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/ir.h"
#include "runtime/py/pymethod.h"
#include "runtime/ir/kernel_report.h"

namespace velmora::bind::optimizations {

// The key is made on the first call and kept in the function's static, so callers get a pointer
// with no reference of their own and must not release it.
PyObject *amp_key() {
  static PyObject *const k = rt::key("amp");
  return k;
}

namespace {

PyObject *ir_sub_key() {
  static PyObject *const k = rt::key("ir_sub");
  return k;
}

// round(x): halves to even, an integer result; a plain int stays itself.
py::object rounded(py::handle x) {
  PyObject *o = x.ptr();
  // Only exact floats and ints take the short paths. A subclass may define its own __round__, so
  // it goes to the builtin below. For example 2.5 gives 2 and 3.5 gives 4.
  if (PyFloat_CheckExact(o)) return rt::round_to_pyint(PyFloat_AS_DOUBLE(o));
  if (PyLong_CheckExact(o)) return py::reinterpret_borrow<py::object>(o);
  static PyObject *round_fn = [] {
    PyObject *f = PyDict_GetItemString(PyEval_GetBuiltins(), "round");
    Py_XINCREF(f);  // kept for good
    return f;
  }();
  if (!round_fn) throw py::error_already_set();
  // Called without a digits argument. Whatever the object's own __round__ returns is passed on
  // unchecked, and an error it raises is thrown.
  PyObject *r = PyObject_CallOneArg(round_fn, o);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

bool is_play(PyObject *o) { return is_immediate_play(rt::kind_of(o)); }

}  // namespace

bool is_immediate_play(rt::Kind kind) { return kind == rt::Kind::IRPlayImm || kind == rt::Kind::IRPlaycImm; }

void round_amp(PyObject *o) {
  py::object r;
  try {
    // Only the read and the rounding are inside the try. An error from writing the result back
    // leaves as it is, without the kernel line.
    r = rounded(rt::attr(o, amp_key()));
  } catch (py::error_already_set &e) {  // an amplitude the kernel gave that no round takes
    rt::rethrow_at_kernel_line(nullptr, o, e);
  }
  rt::set_attr(o, amp_key(), r);
}

namespace {

void base_optimize(py::handle, py::handle ir_list) {
  rt::require_list_arg(ir_list, "optimize_ir", "ir_list");
}

py::object jump_optimize(py::handle, py::handle ir_list) {
  rt::require_list_arg(ir_list, "optimize_ir", "ir_list");
  // The slice's upper bound is clamped to the length, so this copies the whole list. The copy is
  // shallow: both lists share the same instruction objects.
  PyObject *copy = PyList_GetSlice(ir_list.ptr(), 0, PY_SSIZE_T_MAX);
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(copy);
}

py::object amp_optimize(py::handle, py::handle ir_list) {
  rt::require_list_arg(ir_list, "optimize_ir", "ir_list");
  PyObject *list = ir_list.ptr();
  // Each item is held while its amplitude is read and written (user code
  // may change the list meanwhile); the length is read anew every step.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i));
    if (is_play(item.ptr())) {
      round_amp(item.ptr());
    } else if (rt::categories(item.ptr()) & rt::kUnfix) {
      // The group is walked through a tuple that holds its members, so user code run by a read or
      // write can neither free the current member nor shift the loop. Members are tested only for
      // being plays, so a group inside a group is not entered.
      py::object members = rt::snapshot(rt::attr(item, ir_sub_key()));
      for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(members.ptr()); ++j) {
        PyObject *m = PyTuple_GET_ITEM(members.ptr(), j);
        if (is_play(m)) round_amp(m);
      }
    }
  }
  // The plays were changed in place, so everyone holding them sees the rounded values. If an item
  // fails midway, the plays before it stay rounded.
  return py::reinterpret_borrow<py::object>(list);
}

const rt::Signature kBaseOptimize{"optimize_ir", "$self, ir_list",
                                  "The family's interface: does nothing and returns None."};
const rt::Signature kJumpOptimize{"optimize_ir", "$self, ir_list",
                                  "A new list holding the same instructions in the same order."};
const rt::Signature kAmpOptimize{"optimize_ir", "$self, ir_list",
                                 "Round the amplitude code of every immediate play (top level and one group deep) to "
                                 "a whole number, halves to even; returns the same list."};
// A Python method object points at its PyMethodDef instead of copying it, so these tables must
// live as long as the classes that use them.
PyMethodDef base_def = rt::method_def<base_optimize, kBaseOptimize>();
PyMethodDef jump_def = rt::method_def<jump_optimize, kJumpOptimize>();
PyMethodDef amp_def = rt::method_def<amp_optimize, kAmpOptimize>();

}  // namespace

void bind_simple(const OptimizerClasses &made) {
  rt::add_method(class_of(made, OptimizerClass::Base), &base_def);
  py::handle jump = class_of(made, OptimizerClass::JumpImm);
  rt::add_method(jump, &jump_def);
  keep_own_class(OwnOptimizer::jump, jump);
  py::handle amp = class_of(made, OptimizerClass::PlyiAmp);
  rt::add_method(amp, &amp_def);
  keep_own_class(OwnOptimizer::amp, amp);
}

}  // namespace velmora::bind::optimizations
