// Whether an object has weak references, asked without running Python code.
// Relies on a positive `tp_weaklistoffset` being the offset of the object's
// list head of weak references (as the documented `PyTypeObject` slot states),
// asking the built-in `weakref.getweakrefcount` where a type keeps them
// elsewhere (managed by the interpreter, 3.12 on).
#pragma once

#include <Python.h>

namespace velmora::rt {

// Whether `o` has a weak reference (true as well when that cannot be read).
inline bool weakly_referenced(PyObject *o) {
  const Py_ssize_t offset = Py_TYPE(o)->tp_weaklistoffset;
  if (offset == 0) return false;  // not weakly referenceable
  if (offset > 0) return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(o) + offset) != nullptr;
  static PyObject *const count_of = [] {
    PyObject *weakref = PyImport_ImportModule("weakref");
    PyObject *f = weakref ? PyObject_GetAttrString(weakref, "getweakrefcount") : nullptr;
    Py_XDECREF(weakref);
    if (!f) PyErr_Clear();
    return f;  // kept for the process
  }();
  if (!count_of) return true;
  PyObject *n = PyObject_CallOneArg(count_of, o);
  if (!n) {
    PyErr_Clear();
    return true;
  }
  const long count = PyLong_AsLong(n);
  Py_DECREF(n);
  if (count == -1 && PyErr_Occurred()) PyErr_Clear();
  return count != 0;
}

}  // namespace velmora::rt
