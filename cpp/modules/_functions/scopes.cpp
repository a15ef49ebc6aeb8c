#include "scopes.h"

namespace velmora::bind::_functions {

py::object new_scope(PyObject *kernel) {
  py::object make = getattr(kernel, st().n.create_scope);
  return steal(PyObject_CallNoArgs(make.ptr()));
}

py::object statements(PyObject *node, PyObject *field) {
  py::object body = getattr(node, field);
  return steal(PySequence_Tuple(body.ptr()));
}

void compile_in(PyObject *scope, PyObject *statement) {
  steal(PyObject_CallMethodOneArg(scope, st().n.visit, statement));
}

py::object compiled(PyObject *scope) {
  py::object list = getattr(scope, st().n.instruction_list);
  return steal(PySequence_List(list.ptr()));
}

void carry_counters(PyObject *from, PyObject *to) {
  for (PyObject *name : {st().n.frame_idx, st().n.register_idx}) {
    py::object inner = getattr(from, name);
    py::object outer = getattr(to, name);
    int more = PyObject_RichCompareBool(inner.ptr(), outer.ptr(), Py_GT);
    if (more < 0) throw_py();
    if (more) setattr(to, name, inner.ptr());
  }
}

void kernel_error(PyObject *kernel, PyObject *node, PyObject *msg) {
  py::object raise = getattr(kernel, st().n._raise_error);
  py::object error = getattr(kernel, st().n.DefaultError);
  call(raise.ptr(), {error.ptr(), node, msg});
  // A _raise_error that returned: the statement is refused all the same.
  py::object exc = call(error.ptr(), {msg});
  if (!PyExceptionInstance_Check(exc.ptr())) {
    PyErr_SetString(PyExc_TypeError, "the kernel's DefaultError does not make an exception");
    throw_py();
  }
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
  throw_py();
}

void kernel_error(PyObject *kernel, PyObject *node, const char *msg) {
  py::str text(msg);
  kernel_error(kernel, node, text.ptr());
}

}  // namespace velmora::bind::_functions
