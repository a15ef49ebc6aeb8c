// What a class finds for an attribute name, read from its MRO without
// running any Python code: whether a property is still the package's own,
// whether setting a name stores plainly into the instance, and members kept
// to be compared by identity later.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::rt {

// Whether a class's version tag is valid now (it changes whenever the class or
// a base changes). The interpreter marks a valid tag with a flag up to 3.12;
// from 3.13 on the flag is no longer set and a tag of 0 is the invalid one.
inline bool has_version_tag(const PyTypeObject *t) {
#if PY_VERSION_HEX >= 0x030D0000
  return t->tp_version_tag != 0;
#else
  return (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag != 0;
#endif
}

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
