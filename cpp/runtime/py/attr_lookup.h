// An attribute read that tells "absent" from "failed" without the caller
// handling an AttributeError: relies on PyObject_GetOptionalAttr from 3.13
// and, before it, on PyObject_GetAttr with the AttributeError it raises
// for an absent name cleared here.
#pragma once

#include <Python.h>

namespace velmora::rt {

// o.name into *out (a new reference) and 1; 0 with *out null when o has no
// such attribute (no error left set); -1 with *out null and the error set
// when the look-up failed otherwise. Runs whatever the look-up runs.
inline int lookup_attr(PyObject *o, PyObject *name, PyObject **out) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(o, name, out);
#else
  *out = PyObject_GetAttr(o, name);
  if (*out) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
#endif
}

}  // namespace velmora::rt
