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
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

void raise_obj(PyObject *type, PyObject *msg) {
  PyErr_SetObject(type, msg);
  throw py::error_already_set();
}

py::object getattr(PyObject *o, PyObject *name) { return steal(PyObject_GetAttr(o, name)); }

void setattr(PyObject *o, PyObject *name, PyObject *v) {
  if (PyObject_SetAttr(o, name, v) < 0) throw_py();
}

py::object call_method(PyObject *o, PyObject *name) { return steal(PyObject_CallMethodNoArgs(o, name)); }

py::object call_method(PyObject *o, PyObject *name, PyObject *a) {
  return steal(PyObject_CallMethodOneArg(o, name, a));
}

py::object call(PyObject *callable, PyObject *a) { return steal(PyObject_CallOneArg(callable, a)); }

bool is_instance(PyObject *o, PyObject *cls) {
  int r = PyObject_IsInstance(o, cls);
  if (r < 0) throw_py();
  return r == 1;
}

bool truth(PyObject *o) {
  int r = PyObject_IsTrue(o);
  if (r < 0) throw_py();
  return r == 1;
}

std::string utf8(PyObject *s) {
  Py_ssize_t n = 0;
  const char *c = PyUnicode_AsUTF8AndSize(s, &n);
  if (!c) throw_py();
  return std::string(c, static_cast<std::size_t>(n));
}

py::object str_of(PyObject *o) { return steal(PyObject_Str(o)); }

py::object text(const char *utf8_text) { return steal(PyUnicode_FromString(utf8_text)); }

py::object concat(std::initializer_list<py::object> parts) {
  py::object out = borrow(st().n.s_empty);
  for (const auto &p : parts) out = steal(PyUnicode_Concat(out.ptr(), p.ptr()));
  return out;
}

py::object pyint(long long v) { return steal(PyLong_FromLongLong(v)); }

void list_append(PyObject *list, PyObject *item) {
  if (PyList_CheckExact(list)) {
    if (PyList_Append(list, item) < 0) throw_py();
    return;
  }
  call_method(list, st().n.append, item);
}

py::object top_channel(PyObject *self) {
  if (is_instance(self, st().block_types)) return getattr(self, st().n.channel);
  return borrow(self);
}

// ---------------------------------------------------------------------------
// class building

py::object make_class(const char *name, py::tuple bases, const char *doc) {
  return rt::make_class("velmora.compiler.brisq", name, bases, doc);
}

void add_methods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) {
    py::object descr = rt::add_method(cls, d);
    if (std::string_view(d->ml_name) == "__init__") st().init_methods.push_back(descr.release().ptr());
  }
}

void add_classmethods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_classmethod(cls, d);
}

void add_getsets(PyObject *cls, PyGetSetDef *defs) {
  for (PyGetSetDef *d = defs; d->name; ++d) {
    py::object descr = steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->name, descr.ptr()) < 0) throw_py();
  }
}

}  // namespace velmora::bind::brisq

namespace velmora::bind::brisq {

namespace {

// __get__ of the class signature: for a class whose __init__ is one of this
// module's, the signature of that __init__ without `self`; anything else
// (instances, users' own __init__) finds no __signature__, so that inspect
// goes its usual way.
PyObject *class_signature_get(PyObject *, PyObject *args) {
  return guarded([&]() -> py::object {
    PyObject *obj = nullptr, *owner = Py_None;
    if (!PyArg_ParseTuple(args, "O|O:__get__", &obj, &owner)) throw_py();
    if (obj == Py_None && PyType_Check(owner)) {
      PyObject *init = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(owner), st().n.__init__);
      for (PyObject *own : st().init_methods) {
        if (own != init) continue;
        py::object hold = borrow(init);
        py::object sig = py::module_::import("inspect").attr("signature")(hold);
        py::list params = py::list(sig.attr("parameters").attr("values")());
        py::object rest = params[py::slice(1, static_cast<Py_ssize_t>(PyList_GET_SIZE(params.ptr())), 1)];
        return sig.attr("replace")(py::arg("parameters") = rest);
      }
    }
    raise(PyExc_AttributeError, "__signature__");
  });
}

PyMethodDef signature_methods[] = {
    {"__get__", class_signature_get, METH_VARARGS,
     "__get__($self, instance, owner=None, /)\n--\n\nThe signature of the owner class's constructor."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void add_class_signature(PyObject *root) {
  static PyObject *descr_type = nullptr;  // made once, kept for the process
  if (!descr_type) {
    py::object t = make_class("_ClassSignature", py::tuple(0), "The signature of a class made by this module.");
    add_methods(t.ptr(), signature_methods);
    descr_type = t.release().ptr();
  }
  py::object d = steal(PyObject_CallNoArgs(descr_type));
  setattr(root, py::str("__signature__").ptr(), d);
}

}  // namespace velmora::bind::brisq
