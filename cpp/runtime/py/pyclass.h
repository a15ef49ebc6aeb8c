// Plain Python classes made from C++ (header only): a class built by
// type(name, bases, namespace) at module load, whose methods are C functions
// installed as method descriptors. Such a class behaves as a class written in
// Python (subclassing, copy, deepcopy, pickle by reference, __dict__), and
// `help()`/`inspect.signature` read each method's signature from the first
// line of its docstring ("name($self, a, /, **kwargs)\n--\n\ndoc").
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/class_lookup.h"
#include "runtime/py/export.h"

#include <cstring>
#include <new>
#include <string>
#include <stdexcept>

// A C function of any calling convention (METH_O, METH_NOARGS,
// METH_FASTCALL | METH_KEYWORDS, ...) as the PyCFunction of a PyMethodDef.
#define VELMORA_FN(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

namespace velmora::rt {

namespace py = pybind11;

class Signature;  // arg_binder.h

// Runs f (returning PyObject* or throwing) and turns a C++ exception into the
// pending Python error: py::error_already_set as it was raised, a binding
// library's exception as its Python type, std::overflow_error as
// OverflowError, std::bad_alloc as MemoryError, anything else as
// RuntimeError (with its message when it has one). Nothing passes into C.
template <class F>
PyObject *guarded(F &&f) noexcept {
  try {
    return f();
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (const py::builtin_exception &e) {
    e.set_error();
  } catch (const std::overflow_error &e) {
    PyErr_SetString(PyExc_OverflowError, e.what());
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
  return nullptr;
}

// guarded() for a slot that answers 0 on success and -1 with the Python error
// set (a setter, __init__, __contains__): f returns nothing and throws on
// failure.
template <class F>
int guarded_status(F &&f) noexcept {
  PyObject *done = guarded([&]() -> PyObject * {
    f();
    return Py_None;  // only tested against null, never handed to Python
  });
  return done ? 0 : -1;
}

// A new class `name` of module `module` with the given bases (a tuple) and
// docstring. The class is a heap type made by the interpreter's `type`.
inline py::object make_class(const char *module, const char *name, py::tuple bases, const char *doc) {
  py::dict ns;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = py::str(doc);
  PyObject *cls = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "sOO", name, bases.ptr(),
                                        ns.ptr());
  if (!cls) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(cls);
}

// Installs `def` (static storage) as a method of cls; returns the descriptor.
inline py::object add_method(py::handle cls, PyMethodDef *def) {
  PyObject *d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::object descr = py::reinterpret_steal<py::object>(d);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descr.ptr()) < 0) throw py::error_already_set();
  return descr;
}

// Gives cls (and each subclass that keeps a C method as __init__) the
// signature of that method without `self`, for inspect and help(): inspect
// reads a class's signature from its __init__, and 3.13's cannot bind a C
// method descriptor to the class. Deferred to inspect's usual way for an
// instance, for a class with a Python __new__ or metaclass __call__, and for
// a Python __init__ (class_signature.cpp).
VELMORA_RT_API void add_class_signature(py::handle cls);
// The same for a class whose __init__ is a binding library's constructor:
// `params` ("(a, b=1)", without self) is the class's signature while the
// class finds the __init__ it has now.
VELMORA_RT_API void add_class_signature(py::handle cls, const char *params);
// What add_class_signature(cls) gives, for a class whose own `__signature__`
// serves its instances: the constructor's signature, or None where inspect
// goes its usual way.
VELMORA_RT_API py::object class_signature(py::handle cls);

// Installs `def` (static storage, named "__init__", with a text signature
// "__init__($self, ...)\n--\n\n" in its docstring) as the __init__ of cls: a
// C method descriptor, so construction runs no Python frame, and the class
// signature above, so inspect and help() show the constructor's parameters
// on every interpreter.
inline void add_init(py::handle cls, PyMethodDef *def) {
  if (std::strcmp(def->ml_name, "__init__") != 0) throw std::logic_error("add_init: the method must be __init__");
  add_method(cls, def);
  add_class_signature(cls);
}

// A Python function `def <name>(<params>): [return] _c(<params passed on>)`
// around the callable `c`, with the name, parameter list and docstring of
// `sig` (which names no receiver), named `qualname` in the module
// `module_name`: the interpreter binds its arguments, so inspect, help() and
// argument errors are those of a function written in Python
// (python_def.cpp). `c` is bound by the same `sig`.
VELMORA_RT_API py::object python_def(py::handle c, const Signature &sig, bool returns, const std::string &qualname,
                                     py::handle module_name);

// Installs `def` as a classmethod of cls.
inline void add_classmethod(py::handle cls, PyMethodDef *def) {
  PyObject *d = PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::object descr = py::reinterpret_steal<py::object>(d);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descr.ptr()) < 0) throw py::error_already_set();
}

// A module-level function from `def` (static storage), named in `module`.
inline py::object make_function(PyMethodDef *def, py::handle module) {
  py::str modname = module.attr("__name__");
  PyObject *f = PyCFunction_NewEx(def, nullptr, modname.ptr());
  if (!f) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

// A new instance of the plain class t whose instance dict is `dict`, made
// without running __init__ (a copy or a record built from its fields). On
// 3.11 the dict is set on the bare allocation, which has no inline values
// to throw away (object.__new__ would lay them out first); later interpreters manage the
// dict themselves (inline values), so it is replaced through the type's own
// __dict__ descriptor, which knows how.
inline py::object new_with_dict(PyTypeObject *t, py::handle dict) {
#if PY_VERSION_HEX < 0x030C0000
  PyObject *o = t->tp_alloc(t, 0);
  if (!o) throw py::error_already_set();
  py::object obj = py::reinterpret_steal<py::object>(o);
  if (PyObject_GenericSetDict(o, dict.ptr(), nullptr) < 0) throw py::error_already_set();
#else
  static PyObject *const no_args = PyTuple_New(0);
  static PyObject *const dict_name = PyUnicode_InternFromString("__dict__");
  if (!no_args || !dict_name) throw py::error_already_set();
  PyObject *o = t->tp_new(t, no_args, nullptr);
  if (!o) throw py::error_already_set();
  py::object obj = py::reinterpret_steal<py::object>(o);
  if (PyObject_SetAttr(o, dict_name, dict.ptr()) < 0) throw py::error_already_set();
#endif
  return obj;
}

// Whether the attribute `name` that an instance of cls finds is `expected`
// (the class's own C++ method): no subclass override, no instance attribute
// of that name, no custom attribute look-up.
inline bool finds_own(PyObject *self, PyObject *name, PyObject *expected) {
  PyTypeObject *t = Py_TYPE(self);
  if (t->tp_getattro != PyObject_GenericGetAttr) return false;
  PyObject *found = _PyType_Lookup(t, name);  // borrowed, no user code
  if (found != expected) return false;
  if (t->tp_dictoffset == 0) return true;
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) throw py::error_already_set();
  int has = PyDict_Contains(dict, name);
  Py_DECREF(dict);
  if (has < 0) throw py::error_already_set();
  return has == 0;
}

}  // namespace velmora::rt
