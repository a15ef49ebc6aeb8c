// Helpers of the brisq module: attribute access, records, tags, copies and
// class building.
#include "common.h"

#include <cstring>

#include "core/tag.h"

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

// ---------------------------------------------------------------------------
// tags and records

py::object fresh_tag(PyObject *self) {
  State &s = st();
  // generate_tag is a data descriptor on GenTagMixin: when the class still
  // finds that very property, the read gives the core's fresh tag.
  PyObject *found = _PyType_Lookup(Py_TYPE(self), s.n.generate_tag);
  if (found && found == s.gentag_prop) {
    char buf[10];
    tag::next_text(buf);
    return steal(PyUnicode_FromStringAndSize(buf, 10));
  }
  return getattr(self, s.n.generate_tag);
}

py::object make_record(PyObject *cls, PyObject *tag,
                       std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  py::object kw = steal(PyDict_New());
  if (PyDict_SetItem(kw.ptr(), st().n.tag, tag) < 0) throw_py();
  for (const auto &f : fields)
    if (PyDict_SetItem(kw.ptr(), f.first, f.second) < 0) throw_py();
  return steal(PyObject_Call(cls, st().empty_tuple, kw.ptr()));
}

py::object new_wait(PyObject *self) {
  py::object tag = fresh_tag(self);
  return make_record(st().QInsWait, tag.ptr(), {});
}

py::object new_placeholder(PyObject *self) {
  py::object tag = fresh_tag(self);
  return make_record(st().QInsPlaceholder, tag.ptr(), {});
}

namespace {

bool known_record_type(PyTypeObject *t) {
  const State &s = st();
  for (PyObject *k : s.record_types)
    if (k == reinterpret_cast<PyObject *>(t)) return true;
  return false;
}

// True when copy.copy of an instance of t would make a new object of t and
// give it a copy of the instance dict: nothing of the copying protocol was
// changed on the class, and no reducer is registered for it.
bool plain_copy_protocol(PyTypeObject *t) {
  const State &s = st();
  if (t->tp_new != PyBaseObject_Type.tp_new) return false;
  if (_PyType_Lookup(t, s.n.__copy__) != nullptr) return false;
  if (_PyType_Lookup(t, s.n.__setstate__) != nullptr) return false;
  if (_PyType_Lookup(t, s.n.__reduce_ex__) != s.obj_reduce_ex) return false;
  if (_PyType_Lookup(t, s.n.__reduce__) != s.obj_reduce) return false;
  if (s.obj_getstate && _PyType_Lookup(t, s.n.__getstate__) != s.obj_getstate) return false;
  PyObject *reg = PyDict_GetItemWithError(s.copyreg_dispatch, reinterpret_cast<PyObject *>(t));
  if (reg) return false;
  if (PyErr_Occurred()) throw_py();
  return true;
}

py::object new_instance(PyTypeObject *t, const py::object &dict) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  py::object obj = steal(t->tp_alloc(t, 0));
  if (PyObject_GenericSetDict(obj.ptr(), dict.ptr(), nullptr) < 0) throw_py();
#else
  // Later interpreters manage the instance dict themselves (inline values):
  // replace it through the type's own __dict__ descriptor, which knows how.
  py::object obj = steal(t->tp_new(t, st().empty_tuple, nullptr));
  setattr(obj.ptr(), st().n.__dict__, dict.ptr());
#endif
  return obj;
}

}  // namespace

py::object shallow_copy(PyObject *rec) {
  PyTypeObject *t = Py_TYPE(rec);
  if (known_record_type(t) && plain_copy_protocol(t)) {
    PyObject *src = PyObject_GenericGetDict(rec, nullptr);
    if (src) {
      py::object srcd = steal(src);
      py::object d = steal(PyDict_Copy(src));
      return new_instance(t, d);
    }
    PyErr_Clear();
  }
  return call(st().copy_copy, rec);
}

py::object top_channel(PyObject *self) {
  if (is_instance(self, st().block_types)) return getattr(self, st().n.channel);
  return borrow(self);
}

// ---------------------------------------------------------------------------
// class building

py::object make_class(const char *name, py::tuple bases, const char *doc) {
  py::dict ns;
  ns["__module__"] = "velmora.compiler.brisq";
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  py::object type_ = borrow(reinterpret_cast<PyObject *>(&PyType_Type));
  return type_(name, bases, ns);
}

void add_methods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) {
    py::object descr = steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->ml_name, descr.ptr()) < 0) throw_py();
  }
}

void add_classmethods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) {
    py::object descr = steal(PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->ml_name, descr.ptr()) < 0) throw_py();
  }
}

void add_getsets(PyObject *cls, PyGetSetDef *defs) {
  for (PyGetSetDef *d = defs; d->name; ++d) {
    py::object descr = steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->name, descr.ptr()) < 0) throw_py();
  }
}

}  // namespace velmora::bind::brisq
