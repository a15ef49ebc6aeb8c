// The error being raised taken as one object and set again. Relies on
// PyErr_GetRaisedException / PyErr_SetRaisedException from 3.12, and before
// on PyErr_Fetch / PyErr_Restore (the triple, normalised).
#pragma once

#include <Python.h>

namespace velmora::rt {

// The current exception as one object (owned; null when none), the error
// indicator cleared.
inline PyObject *take_error() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  if (tb && v) PyException_SetTraceback(v, tb);
  Py_XDECREF(t);
  Py_XDECREF(tb);
  return v;
#endif
}

// Sets `exc` (stolen) as the error being raised.
inline void give_error(PyObject *exc) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exc);
#else
  PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(exc));
  Py_INCREF(type);
  PyErr_Restore(type, exc, PyException_GetTraceback(exc));
#endif
}

}  // namespace velmora::rt
