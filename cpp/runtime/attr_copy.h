// Copies of plain objects whose attributes live in the instance: a new
// object of the class given the original's attributes in order, as
// copy.copy gives them. Set as attributes, they stay in the interpreter's
// compact per-instance values (no dict of the copy's own until someone asks
// for __dict__), which takes a fraction of the memory of a copied dict.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/class_lookup.h"

namespace velmora::rt {

// True when new_with_attributes may copy `dict` for class t: t is made by
// object's own __new__ and sets attributes the plain way, and every key of
// the dict is an exact text that no data descriptor of t takes (so setting
// it runs no Python code and stores into the instance).
inline bool copies_by_attributes(PyTypeObject *t, PyObject *dict) {
  if (t->tp_new != PyBaseObject_Type.tp_new || t->tp_setattro != PyObject_GenericSetAttr) return false;
  if (!PyDict_CheckExact(dict)) return false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
    if (!no_data_descriptor(t, key)) return false;
  }
  return true;
}

// A new object of t with the items of `dict` set as its attributes in
// order; only after copies_by_attributes(t, dict) said yes.
inline pybind11::object new_with_attributes(PyTypeObject *t, PyObject *dict) {
  static PyObject *const no_args = PyTuple_New(0);
  if (!no_args) throw pybind11::error_already_set();
  PyObject *o = t->tp_new(t, no_args, nullptr);
  if (!o) throw pybind11::error_already_set();
  auto obj = pybind11::reinterpret_steal<pybind11::object>(o);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (PyObject_GenericSetAttr(o, key, value) < 0) throw pybind11::error_already_set();
  return obj;
}

}  // namespace velmora::rt
