// The instance dict of an object whose class pybind11 gave dynamic
// attributes (a dict the interpreter manages): read, visited by the cyclic
// collector, released at deallocation. Relies on PyObject_GenericGetDict
// (public on every version) for the read, on PyObject_VisitManagedDict /
// PyObject_ClearManagedDict from 3.13, and before 3.13, where the
// interpreter has no public form of the visit and release, on pybind11's own
// traverse and clear of a dynamic-attribute class.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::rt {

// The instance dict of `o` (borrowed: the object keeps it), made when it has
// none yet; null with the error set when `o` has no instance dict.
inline PyObject *instance_dict(PyObject *o) {
  PyObject *d = PyObject_GenericGetDict(o, nullptr);
  if (d) Py_DECREF(d);
  return d;
}

// Whether a fresh object's first fields are better written as a whole dict
// (a copy of a prepared one, put in place by PyObject_GenericSetDict) than
// one by one: before 3.13, where the interpreter makes an object's first
// instance dict empty at the smallest size (every field then hashed in and
// the table grown on the way), whereas a copy of a prepared dict is one
// allocation and a copy. From 3.13 the fields are set one by one.
inline constexpr bool kWholeFirstDict = PY_VERSION_HEX < 0x030D0000;

// The collector's visit of the instance dict of `self` and of its class.
inline int visit_dict_and_class(PyObject *self, visitproc visit, void *arg) {
#if PY_VERSION_HEX >= 0x030D0000
  if (int r = PyObject_VisitManagedDict(self, visit, arg)) return r;
  Py_VISIT(Py_TYPE(self));
  return 0;
#else
  return pybind11::detail::pybind11_traverse(self, visit, arg);
#endif
}

// Whether, on 3.11, a class written in Python over the bound class (the
// nearest base whose walk is `bound_traverse`) placed the instance dict itself
// (its dict offset differs from the bound class's) so that the interpreter's
// walk of that layer visits it: a second visit would count a reference that
// does not exist. From 3.12 only the bound class's walk visits it.
inline bool layer_visits_dict(PyObject *self, traverseproc bound_traverse) {
#if PY_VERSION_HEX < 0x030C0000
  PyTypeObject *type = Py_TYPE(self), *bound = type;
  while (bound && bound->tp_traverse != bound_traverse) bound = bound->tp_base;
  return bound && bound != type && type->tp_dictoffset != bound->tp_dictoffset;
#else
  (void)self, (void)bound_traverse;
  return false;
#endif
}

// The instance dict of `self` released (at deallocation).
inline void clear_instance_dict(PyObject *self) {
#if PY_VERSION_HEX >= 0x030D0000
  if (PyType_HasFeature(Py_TYPE(self), Py_TPFLAGS_MANAGED_DICT)) PyObject_ClearManagedDict(self);
#else
  (void)pybind11::detail::pybind11_clear(self);
#endif
}

}  // namespace velmora::rt
