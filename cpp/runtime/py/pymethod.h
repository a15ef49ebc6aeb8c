// Completing pyclass.h for methods made from PyMethodDef records (their
// arguments bound by the argument binder, arg_binder.h): properties, static
// methods ("Class.name" as qualified name; the signature line of the
// docstring names the class as "$cls", which inspect drops), module functions
// and classes set on the module.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

namespace velmora::rt {

namespace py = pybind11;

// A property of cls whose getter is `def` (METH_O, receiving the instance),
// with the property's docstring `doc`.
inline void add_property(py::handle cls, PyMethodDef *def, const char *doc, py::handle module_name) {
  PyObject *f = PyCFunction_NewEx(def, nullptr, module_name.ptr());
  if (!f) throw py::error_already_set();
  py::object getter = py::reinterpret_steal<py::object>(f);
  PyObject *p = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyProperty_Type), "OOOs", getter.ptr(), Py_None,
                                      Py_None, doc);
  if (!p) throw py::error_already_set();
  py::object prop = py::reinterpret_steal<py::object>(p);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, p) < 0) throw py::error_already_set();
}

// A static method of `cls`; its C function receives `cls` as `self`.
inline void add_static_method(py::handle cls, PyMethodDef *def, py::handle module_name) {
  PyObject *f = PyCFunction_NewEx(def, cls.ptr(), module_name.ptr());
  if (!f) throw py::error_already_set();
  py::object fn = py::reinterpret_steal<py::object>(f);
  PyObject *s = PyStaticMethod_New(f);
  if (!s) throw py::error_already_set();
  py::object sm = py::reinterpret_steal<py::object>(s);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, s) < 0) throw py::error_already_set();
}

// A module-level function, set as an attribute of the module.
inline void add_function(py::module_ &m, PyMethodDef *def) { m.attr(def->ml_name) = make_function(def, m); }

// A class made by make_class (pyclass.h), set as an attribute of the module.
inline py::object add_class(py::module_ &m, const char *name, py::tuple bases, const char *doc) {
  py::str modname = m.attr("__name__");
  py::object cls = make_class(std::string(modname).c_str(), name, bases, doc);
  m.attr(name) = cls;
  return cls;
}

}  // namespace velmora::rt
