// Copies of plain objects whose attributes live in the instance: a new
// object of the class given the original's attributes in order, as
// copy.copy gives them. Set as attributes, they stay in the interpreter's
// compact per-instance values (no dict of the copy's own until someone asks
// for __dict__), which takes a fraction of the memory of a copied dict.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "runtime/py/class_lookup.h"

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

// Copies by attributes of many instances of one class, as
// copies_by_attributes and new_with_attributes make them, with the class
// checked once: the keys of the last dict found copyable (held) and the
// class's version tag then (any change to the class or its bases gives it a
// new one). An instance dict with the same keys in the same order (the
// usual case: instances of a class share their keys) needs no look-up in
// the class.
class AttributeCopier {
 public:
  // A copy of the object whose instance dict is `dict` for class t; null
  // (nothing made, no error set) when copies_by_attributes(t, dict) says no.
  // No Python code runs.
  pybind11::object copy(PyTypeObject *t, PyObject *dict) {
    if (!same_keys(t, dict)) {
      if (!copies_by_attributes(t, dict)) return pybind11::object();
      remember(t, dict);
    }
    return new_with_attributes(t, dict);
  }

 private:
  PyTypeObject *type_ = nullptr;
  unsigned int version_ = 0;
  std::vector<pybind11::object> keys_;

  bool same_keys(PyTypeObject *t, PyObject *dict) const {
    if (t != type_ || !type_unchanged(version_, t)) return false;
    if (t->tp_new != PyBaseObject_Type.tp_new || t->tp_setattro != PyObject_GenericSetAttr) return false;
    if (!PyDict_CheckExact(dict) || PyDict_GET_SIZE(dict) != static_cast<Py_ssize_t>(keys_.size())) return false;
    Py_ssize_t pos = 0;
    std::size_t i = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      if (i >= keys_.size() || key != keys_[i].ptr()) return false;
      ++i;
    }
    return i == keys_.size();
  }

  // After copies_by_attributes(t, dict) said yes (its look-ups gave the class a valid version tag).
  void remember(PyTypeObject *t, PyObject *dict) {
    type_ = nullptr;
    keys_.clear();
    if (!has_version_tag(t)) return;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) keys_.push_back(pybind11::reinterpret_borrow<pybind11::object>(key));
    type_ = t;
    version_ = type_version(t);
  }
};

}  // namespace velmora::rt
