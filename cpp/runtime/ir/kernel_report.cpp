#include "runtime/ir/kernel_report.h"

#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace py = pybind11;

namespace {

py::object attr_or_none(PyObject *o, const char *name) {
  PyObject *v = PyObject_GetAttrString(o, name);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(v);
}

// The statement of the kernel body at `line`, nested ones included: the
// innermost statement that begins on that line, the first in source order.
py::object statement_at(PyObject *stmts, PyObject *line) {
  if (!PyList_Check(stmts)) return py::object();
  py::object items = snapshot(stmts);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *stmt = PyTuple_GET_ITEM(items.ptr(), i);
    py::object inner;
    for (const char *field : {"body", "orelse", "finalbody", "handlers"}) {
      py::object sub = attr_or_none(stmt, field);
      inner = statement_at(sub.ptr(), line);
      if (inner) break;
    }
    if (inner) return inner;
    py::object lineno = attr_or_none(stmt, "lineno");
    const int same = PyObject_RichCompareBool(lineno.ptr(), line, Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same) return py::reinterpret_borrow<py::object>(stmt);
  }
  return py::object();
}

}  // namespace

void refuse_at_kernel_line(PyObject *kernel, PyObject *item, PyObject *error, const std::string &msg) {
  py::object line = attr_or_none(item, "line");
  py::str text(msg);
  if (line.is_none()) {  // an object that is no instruction of the kernel: the message alone
    PyErr_SetObject(error, text.ptr());
    throw py::error_already_set();
  }
  py::object raise_error = attr_or_none(kernel, "_raise_error");
  py::object top = attr_or_none(kernel, "top_node");
  if (!raise_error.is_none() && !top.is_none()) {
    py::object body = attr_or_none(top.ptr(), "body");
    py::object node;
    if (PyList_Check(body.ptr()) && PyList_GET_SIZE(body.ptr()) > 0) {
      py::object def = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(body.ptr(), 0));
      py::object def_body = attr_or_none(def.ptr(), "body");
      node = statement_at(def_body.ptr(), line.ptr());
    }
    if (!node) node = py::reinterpret_steal<py::object>(PyObject_CallMethod(kernel, "node_line", "O", item));
    if (!node) throw py::error_already_set();
    py::object r = py::reinterpret_steal<py::object>(
        PyObject_CallFunctionObjArgs(raise_error.ptr(), error, node.ptr(), text.ptr(), nullptr));
    if (!r) throw py::error_already_set();
  }
  PyErr_Format(error, "kernel line %S: %U", line.ptr(), text.ptr());
  throw py::error_already_set();
}

}  // namespace velmora::rt
