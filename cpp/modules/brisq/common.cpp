// Helpers of the brisq module: attribute access, records, tags, copies and
// class building.
#include "common.h"

#include <string_view>

#include "runtime/pyclass.h"


namespace velmora::bind::brisq {

State &st() {
  static State *s = new State();  // lives for the process
  return *s;
}

void raise(PyObject *type, const std::string &msg) {
  // msg is taken as UTF-8 and ends at its first null byte; raise_obj takes a Python object
  // instead.
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

void raise_obj(PyObject *type, PyObject *msg) {
  PyErr_SetObject(type, msg);
  throw py::error_already_set();
}

py::object call_method(PyObject *o, PyObject *name) { return steal(PyObject_CallMethodNoArgs(o, name)); }

py::object call_method(PyObject *o, PyObject *name, PyObject *a) {
  return steal(PyObject_CallMethodOneArg(o, name, a));
}

py::object call(PyObject *callable, PyObject *a) { return steal(PyObject_CallOneArg(callable, a)); }

bool is_instance(PyObject *o, PyObject *cls) {
  int r = PyObject_IsInstance(o, cls);
  // The test can run a class's own __instancecheck__ and fail with -1. Without this line a failure
  // would read as false, with its exception still pending.
  if (r < 0) throw_py();
  return r == 1;
}

std::string utf8(PyObject *s) {
  Py_ssize_t n = 0;
  const char *c = PyUnicode_AsUTF8AndSize(s, &n);
  if (!c) throw_py();
  // The buffer belongs to the str object, so the text is copied out; passing the length keeps any
  // null characters inside it.
  return std::string(c, static_cast<std::size_t>(n));
}

py::object str_of(PyObject *o) { return steal(PyObject_Str(o)); }

py::object text(const char *utf8_text) { return steal(PyUnicode_FromString(utf8_text)); }

py::object concat(std::initializer_list<py::object> parts) {
  py::object out = borrow(st().n.s_empty);
  // Each part must already be a str, since PyUnicode_Concat converts nothing and raises TypeError.
  // With no parts the result is s_empty itself.
  for (const auto &p : parts) out = steal(PyUnicode_Concat(out.ptr(), p.ptr()));
  return out;
}

void list_append(PyObject *list, PyObject *item) {
  // A subclass of list may override append, so only an exact list takes the direct route.
  if (PyList_CheckExact(list)) {
    if (PyList_Append(list, item) < 0) throw_py();
    return;
  }
  call_method(list, st().n.append, item);
}

py::object top_channel(PyObject *self) {
  // The channel is read one step up and not followed further, so a nested block must itself hold
  // the outermost channel.
  if (is_instance(self, st().block_types)) return rt::attr(self, st().n.channel);
  return borrow(self);
}

// ---------------------------------------------------------------------------
// class building

py::object make_class(const char *name, py::tuple bases, const char *doc) {
  return rt::make_class("velmora.compiler.brisq", name, bases, doc);
}

void add_methods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_method(cls, d);
}

void add_classmethods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_classmethod(cls, d);
}

void add_getsets(PyObject *cls, PyGetSetDef *defs) {
  for (PyGetSetDef *d = defs; d->name; ++d) {
    // The cast is unchecked: cls has to be a type object.
    py::object descr = steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->name, descr.ptr()) < 0) throw_py();
  }
}

}  // namespace velmora::bind::brisq
