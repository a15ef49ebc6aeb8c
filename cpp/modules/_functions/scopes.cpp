#include "scopes.h"

#include <vector>

namespace velmora::bind::_functions {

namespace {

// Scopes nest as deep as the statements of a kernel's source; a longer chain
// of `parent`s is no chain of scopes.
constexpr std::size_t kMaxMakers = 1000;

PyObject *k_depth() {
  static PyObject *k = rt::key("_loop_depth");
  return k;
}
PyObject *k_parent() {
  static PyObject *k = rt::key("parent");
  return k;
}

}  // namespace

long long loop_depth(PyObject *kernel) {
  std::vector<py::object> chain{py::reinterpret_borrow<py::object>(kernel)};  // held: user code may run on every read
  for (;;) {
    PyObject *at = chain.back().ptr();
    if (py::object mark = rt::optional_attr(at, k_depth())) {
      long long depth = 0;
      if (!PyLong_CheckExact(mark.ptr()) || (depth = PyLong_AsLongLong(mark.ptr())) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "the run-time loop depth of a kernel scope must be an int of 0 or more, got %R",
                     mark.ptr());
        throw py::error_already_set();
      }
      return depth;
    }
    py::object parent = rt::optional_attr(at, k_parent());
    if (!parent || parent.is_none()) return 0;
    for (const py::object &seen : chain)  // the top kernel is its own parent
      if (seen.ptr() == parent.ptr()) return 0;
    if (chain.size() >= kMaxMakers) {
      PyErr_Format(PyExc_ValueError, "the makers of a kernel scope do not end: more than %zu parents", kMaxMakers);
      throw py::error_already_set();
    }
    chain.push_back(std::move(parent));
  }
}

void mark_loop_body(PyObject *scope, long long depth) {
  py::object value = rt::pyint(depth);
  rt::set_attr(scope, k_depth(), value.ptr());
}

py::object new_scope(PyObject *kernel) {
  py::object make = rt::attr(kernel, st().n.create_scope);
  return rt::steal(PyObject_CallNoArgs(make.ptr()));
}

py::object statements(PyObject *node, PyObject *field) {
  py::object body = rt::attr(node, field);
  return rt::steal(PySequence_Tuple(body.ptr()));
}

void compile_in(PyObject *scope, PyObject *statement) {
  // scope.visit(statement) through the kernel module's own dispatch (the
  // scope's own `visit` when it has one), without the visitor's Python frame.
  static PyObject *const visit = [] {
    py::object kernel = py::module_::import("velmora.orvix.kernel");
    return py::object(kernel.attr("_visit")).release().ptr();  // kept for the process
  }();
  PyObject *args[] = {scope, statement};
  rt::steal(PyObject_Vectorcall(visit, args, 2, nullptr));
}

py::object compiled(PyObject *scope) {
  py::object list = rt::attr(scope, st().n.instruction_list);
  return rt::steal(PySequence_List(list.ptr()));
}

void carry_counters(PyObject *from, PyObject *to) {
  for (PyObject *name : {st().n.frame_idx, st().n.register_idx}) {
    py::object inner = rt::attr(from, name);
    py::object outer = rt::attr(to, name);
    int more = PyObject_RichCompareBool(inner.ptr(), outer.ptr(), Py_GT);
    if (more < 0) throw py::error_already_set();
    if (more) rt::set_attr(to, name, inner.ptr());
  }
}

void kernel_error(PyObject *kernel, PyObject *node, PyObject *msg) {
  py::object raise = rt::attr(kernel, st().n._raise_error);
  py::object error = rt::attr(kernel, st().n.DefaultError);
  call(raise.ptr(), {error.ptr(), node, msg});
  // A _raise_error that returned: the statement is refused all the same.
  py::object exc = call(error.ptr(), {msg});
  if (!PyExceptionInstance_Check(exc.ptr())) {
    PyErr_SetString(PyExc_TypeError, "the kernel's DefaultError does not make an exception");
    throw py::error_already_set();
  }
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

void kernel_error(PyObject *kernel, PyObject *node, const char *msg) {
  py::str text(msg);
  kernel_error(kernel, node, text.ptr());
}

}  // namespace velmora::bind::_functions
