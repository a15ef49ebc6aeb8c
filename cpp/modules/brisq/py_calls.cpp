// Calls into Python, errors, type tests and texts of the brisq module.
#include "py_calls.h"

#include "names_and_classes.h"

namespace velmora::bind::brisq {

void raise(PyObject *type, const std::string &msg) {
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

void raise_obj(PyObject *type, PyObject *msg) {
  PyErr_SetObject(type, msg);
  throw py::error_already_set();
}

py::object call(PyObject *callable, PyObject *a) { return steal(PyObject_CallOneArg(callable, a)); }

bool is_instance(PyObject *o, PyObject *cls) {
  int r = PyObject_IsInstance(o, cls);
  if (r < 0) throw_py();
  return r == 1;
}

std::string utf8(PyObject *s) {
  Py_ssize_t n = 0;
  // The size is taken along with the pointer, so a text with embedded NULs keeps its full length;
  // a str holding lone surrogates cannot be encoded and raises instead.
  const char *c = PyUnicode_AsUTF8AndSize(s, &n);
  if (!c) throw_py();
  return std::string(c, static_cast<std::size_t>(n));
}

py::object str_of(PyObject *o) { return steal(PyObject_Str(o)); }

py::object text(const char *utf8_text) { return steal(PyUnicode_FromString(utf8_text)); }

py::object concat(std::initializer_list<py::object> parts) {
  py::object out = borrow(st().n.s_empty);
  // Each piece must already be a str, since PyUnicode_Concat refuses other types; callers convert
  // first with str_of or text.
  for (const auto &p : parts) out = steal(PyUnicode_Concat(out.ptr(), p.ptr()));
  return out;
}

void list_append(PyObject *list, PyObject *item) {
  // Only an exact list takes the direct route: a subclass may override append, and going through
  // the method keeps that override in effect.
  if (PyList_CheckExact(list)) {
    if (PyList_Append(list, item) < 0) throw_py();
    return;
  }
  call_method(list, st().n.append, item);
}

}  // namespace velmora::bind::brisq
