// What a class finds for an attribute name, read from its MRO without
// running any Python code: whether a property is still the package's own,
// whether setting a name stores plainly into the instance, and members kept
// to be compared by identity later.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/type_version.h"

namespace velmora::rt {

// Whether the data descriptor (a property) that an instance of self's class
// finds for `name` is `expected`: no subclass override, no custom attribute
// look-up (a data descriptor wins over the instance dict).
inline bool finds_own_property(PyObject *self, PyObject *name, PyObject *expected) {
  PyTypeObject *t = Py_TYPE(self);
  if (t->tp_getattro != PyObject_GenericGetAttr) return false;
  PyObject *found = _PyType_Lookup(t, name);  // borrowed, no user code
  return found && found == expected;
}

// True when no data descriptor of class t takes `name`: setting it on an
// instance (by the generic look-up) stores into the instance and runs no
// Python code.
inline bool no_data_descriptor(PyTypeObject *t, PyObject *name) {
  PyObject *found = _PyType_Lookup(t, name);  // borrowed, no user code
  return !found || Py_TYPE(found)->tp_descr_set == nullptr;
}

// True when class t finds no descriptor at all for `name` (neither reading
// nor setting it runs a descriptor).
inline bool no_descriptor(PyTypeObject *t, PyObject *name) {
  PyObject *found = _PyType_Lookup(t, name);  // borrowed, no user code
  return !found || (Py_TYPE(found)->tp_descr_get == nullptr && Py_TYPE(found)->tp_descr_set == nullptr);
}

// What class t finds for `name` along its MRO (null when nothing), borrowed:
// compare it by identity with a member kept earlier, or hold it before any
// call that can run Python code.
inline PyObject *class_finds(PyTypeObject *t, PyObject *name) {
  return _PyType_Lookup(t, name);  // no user code
}

// What class cls finds for `name` (null when nothing), held for the life of
// the process so that it can later be compared by identity.
inline PyObject *kept_member(PyObject *cls, PyObject *name) {
  PyObject *found = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls), name);  // borrowed, no user code
  Py_XINCREF(found);
  return found;
}

}  // namespace velmora::rt
