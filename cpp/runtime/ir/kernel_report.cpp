/*
 * Reports an error about an instruction at the Python statement it came from, through the kernel's
 * own `_raise_error`. The instruction's line is chosen first, then searched for in the syntax tree
 * under the kernel's `top_node`, and the statement found is passed on with the error class and the
 * text. One entry point raises a new error, the other reworks one already caught and falls back to
 * it whenever no report can be made. Neither returns to its caller.
 */
#include "runtime/ir/kernel_report.h"

#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace py = pybind11;

namespace {

// A missing attribute and one set to None look the same to callers. Errors other than
// AttributeError still propagate.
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
  // This also ends the recursion: a statement without one of the nested fields gives None here,
  // which is no list.
  if (!PyList_Check(stmts)) return py::object();
  // Iterates over a snapshot because the attribute reads and the comparison below can run Python
  // code that changes the list.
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

bool positive_int(PyObject *v) {
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
  return overflow > 0 || n > 0;
}

// The statement of the kernel's body at `line`, or a null object.
py::object statement_on_line(PyObject *kernel, PyObject *line) {
  // The first entry of the module body is taken as the kernel's definition, and the search covers
  // that definition's body, not its own `def` line. A missing link in the chain reads as None and
  // ends in a null object.
  py::object top = attr_or_none(kernel, "top_node");
  py::object body = attr_or_none(top.ptr(), "body");
  if (!PyList_Check(body.ptr()) || PyList_GET_SIZE(body.ptr()) == 0) return py::object();
  py::object def = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(body.ptr(), 0));
  py::object def_body = attr_or_none(def.ptr(), "body");
  return statement_at(def_body.ptr(), line);
}

}  // namespace

py::object kernel_line_of(PyObject *item) {
  py::object line = attr_or_none(item, "line");
  if (positive_int(line.ptr())) return line;
  // For example, `line` -1 with `_kernel_line` 12 gives 12; `line` 0 with nothing noted gives 0
  // back.
  py::object noted = attr_or_none(item, "_kernel_line");
  if (positive_int(noted.ptr())) return noted;
  return line;
}

py::object kernel_statement(PyObject *kernel, PyObject *item) {
  py::object line = kernel_line_of(item);
  if (line.is_none()) return py::object();
  return statement_on_line(kernel, line.ptr());
}

void rethrow_at_kernel_line(PyObject *kernel_arg, PyObject *item, py::error_already_set &e) {
  // KeyboardInterrupt and SystemExit do not derive from Exception and pass through untouched.
  if (!e.matches(PyExc_Exception)) throw e;
  py::object original = e.value();
  py::object type = e.type();
  py::object kernel, node, raise_error, text;
  // Nothing read here may lose the original: any failure leaves it as it was.
  try {
    kernel = attr_or_none(item, "kernel");
    // `node` doubles as the decision: it is set only when a report is possible, and clearing it
    // sends the original on.
    if (kernel.is_none() && kernel_arg) kernel = py::reinterpret_borrow<py::object>(kernel_arg);
    py::object line = kernel_line_of(item);
    if (positive_int(line.ptr()) && !kernel.is_none()) {
      raise_error = attr_or_none(kernel.ptr(), "_raise_error");
      if (!raise_error.is_none()) node = statement_on_line(kernel.ptr(), line.ptr());
    }
    if (node) {
      PyObject *s = PyObject_Str(original.ptr());
      if (!s) throw py::error_already_set();
      text = py::reinterpret_steal<py::object>(s);
      static PyObject *const header = PyUnicode_InternFromString("in kernel ");
      // The direction -1 tests the start of the text; the result is 1 for a match, 0 for none and
      // -1 for an error.
      const Py_ssize_t starts = PyUnicode_Tailmatch(text.ptr(), header, 0, PY_SSIZE_T_MAX, -1);
      if (starts < 0) throw py::error_already_set();
      if (starts) node = py::object();  // already a kernel report
    }
  } catch (py::error_already_set &) {
    node = py::object();
  }
  if (!node) throw e;
  PyObject *r = PyObject_CallFunctionObjArgs(raise_error.ptr(), type.ptr(), node.ptr(), text.ptr(), nullptr);
  if (r) {  // a _raise_error that returns: the original stands
    Py_DECREF(r);
    throw e;
  }
  PyObject *et, *ev, *tb;
  PyErr_Fetch(&et, &ev, &tb);
  // Normalizing makes `ev` a real instance, so its exact type can be compared below.
  PyErr_NormalizeException(&et, &ev, &tb);
  py::object reported = py::reinterpret_steal<py::object>(ev);
  py::object reported_type = py::reinterpret_steal<py::object>(et);
  py::object reported_tb = py::reinterpret_steal<py::object>(tb);
  // A class such as UnicodeDecodeError needs five arguments, so building it from one text fails
  // with a TypeError; the original is then the better error to show.
  if (!reported || Py_TYPE(reported.ptr()) != reinterpret_cast<PyTypeObject *>(type.ptr())) throw e;  // not made from one text
  // PyException_SetCause steals a reference, and `original` still owns its own.
  Py_INCREF(original.ptr());
  PyException_SetCause(reported.ptr(), original.ptr());
  PyErr_Restore(reported_type.release().ptr(), reported.release().ptr(), reported_tb.release().ptr());
  throw py::error_already_set();
}

void refuse_at_kernel_line(PyObject *kernel, PyObject *item, PyObject *error, const std::string &msg) {
  py::object line = kernel_line_of(item);
  py::str text(msg);
  if (line.is_none()) {  // an object that is no instruction of the kernel: the message alone
    PyErr_SetObject(error, text.ptr());
    throw py::error_already_set();
  }
  py::object raise_error = attr_or_none(kernel, "_raise_error");
  py::object top = attr_or_none(kernel, "top_node");
  if (!raise_error.is_none() && !top.is_none()) {
    py::object node = statement_on_line(kernel, line.ptr());
    // The kernel's own look-up is the fallback, and an error it raises replaces the refusal.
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
