// The signature of a class whose __init__ is C code (pyclass.h, add_init
// and add_class_signature): inspect reads a class's signature from its
// __init__, and on 3.13 it cannot bind a C method descriptor to the class,
// nor read any signature of a binding library's constructor, so such a class
// would have none. A `__signature__` on the class gives it: one descriptor
// type for the process, made on first use.
#include <pybind11/pybind11.h>

#include <string>

#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::rt {

namespace {

// One `__signature__` of a class. `source` is a C function whose text
// signature, without its first parameter, is the class's; `init` the
// __init__ it speaks for. Both null: it speaks for any C method __init__.
struct SignatureDescr {
  PyObject_HEAD
  PyObject *source;
  PyObject *init;
};

PyTypeObject *g_descr_type = nullptr;  // kept for the process

// Whether a class member found by look-up is C code (a builtin, a slot
// wrapper, a method descriptor): inspect would not take it as the user's.
bool c_member(PyObject *m) {
  return !m || PyCFunction_Check(m) || Py_IS_TYPE(m, &PyWrapperDescr_Type) || Py_IS_TYPE(m, &PyMethodDescr_Type);
}

[[noreturn]] void no_signature() {
  PyErr_SetString(PyExc_AttributeError, "__signature__");
  throw py::error_already_set();
}

// What inspect would find were it able to read the C __init__: its
// signature without `self`. Only when nothing else decides the class's
// signature (no Python __call__ of the metaclass, no Python __new__);
// otherwise there is none (a null object) and inspect goes its usual way.
// `init`/`source` as in SignatureDescr.
py::object signature_for(PyTypeObject *cls, PyObject *for_init, PyObject *source) {
  static PyObject *const init_name = key("__init__");
  static PyObject *const new_name = key("__new__");
  static PyObject *const call_name = key("__call__");
  // borrowed look-ups: no user code runs
  if (!c_member(_PyType_Lookup(Py_TYPE(cls), call_name)) || !c_member(_PyType_Lookup(cls, new_name)))
    return py::object();
  PyObject *init = _PyType_Lookup(cls, init_name);
  if (!init) return py::object();
  if (for_init) {
    if (init != for_init) return py::object();
  } else if (Py_IS_TYPE(init, &PyMethodDescr_Type)) {
    source = init;
  } else {
    return py::object();
  }
  py::object hold = py::reinterpret_borrow<py::object>(source);
  py::object sig;
  try {
    sig = py::module_::import("inspect").attr("signature")(hold);
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ValueError)) throw;  // no text signature in the docstring
    return py::object();
  }
  py::tuple params(sig.attr("parameters").attr("values")());
  py::list rest;
  for (std::size_t i = 1; i < params.size(); ++i) rest.append(params[i]);
  return sig.attr("replace")(py::arg("parameters") = rest);
}

// __get__: the class's signature; none for an instance.
PyObject *signature_get(PyObject *self, PyObject *obj, PyObject *owner) {
  return guarded([&]() -> PyObject * {
    auto *d = reinterpret_cast<SignatureDescr *>(self);
    if ((obj && obj != Py_None) || !owner || !PyType_Check(owner)) no_signature();
    py::object sig = signature_for(reinterpret_cast<PyTypeObject *>(owner), d->init, d->source);
    if (!sig) no_signature();
    return sig.release().ptr();
  });
}

void signature_dealloc(PyObject *self) {
  auto *d = reinterpret_cast<SignatureDescr *>(self);
  PyTypeObject *t = Py_TYPE(self);
  Py_XDECREF(d->source);
  Py_XDECREF(d->init);
  t->tp_free(self);
  Py_DECREF(t);
}

PyType_Slot descr_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void *>(&signature_get)},
    {Py_tp_dealloc, reinterpret_cast<void *>(&signature_dealloc)},
    {Py_tp_doc, const_cast<char *>("The signature of a class whose constructor is C code.")},
    {0, nullptr}};

PyType_Spec descr_spec = {"velmora._ClassSignature", sizeof(SignatureDescr), 0, Py_TPFLAGS_DEFAULT, descr_slots};

void install(py::handle cls, PyObject *source, PyObject *init) {
  if (!g_descr_type) {
    g_descr_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&descr_spec));
    if (!g_descr_type) throw py::error_already_set();
  }
  auto *d = PyObject_New(SignatureDescr, g_descr_type);
  if (!d) throw py::error_already_set();
  d->source = source;
  d->init = init;
  Py_XINCREF(source);
  Py_XINCREF(init);
  py::object descr = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(d));
  if (PyObject_SetAttrString(cls.ptr(), "__signature__", descr.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

void add_class_signature(py::handle cls) { install(cls, nullptr, nullptr); }

py::object class_signature(py::handle cls) {
  if (!PyType_Check(cls.ptr())) return py::none();
  py::object sig = signature_for(reinterpret_cast<PyTypeObject *>(cls.ptr()), nullptr, nullptr);
  return sig ? sig : py::none();
}

void add_class_signature(py::handle cls, const char *params) {
  PyObject *init = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls.ptr()), key("__init__"));
  if (!init) throw std::logic_error("add_class_signature: the class has no __init__");
  // A C function whose text signature is `params` with a leading self, made
  // once per class and kept for the process (its method record must outlive it).
  auto *text = new std::string(std::string("__init__($self") + (params[1] == ')' ? "" : ", ") + (params + 1) +
                               "\n--\n\n");
  auto *def = new PyMethodDef{"__init__", reinterpret_cast<PyCFunction>(+[](PyObject *, PyObject *) -> PyObject * {
                                Py_RETURN_NONE;
                              }),
                              METH_NOARGS, text->c_str()};
  PyObject *source = PyCFunction_New(def, nullptr);
  if (!source) throw py::error_already_set();
  py::object hold = py::reinterpret_steal<py::object>(source);
  install(cls, source, init);
}

}  // namespace velmora::rt
