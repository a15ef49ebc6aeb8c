// A str made ready for reads of its kind and code units (PyUnicode_KIND,
// PyUnicode_DATA). Relies on PyUnicode_READY up to 3.11; from 3.12 every str
// is ready (the call does nothing and is deprecated).
#pragma once

#include <Python.h>

namespace velmora::rt {

// False with the error set when the str cannot be made ready.
inline bool text_ready(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_READY(s) == 0;
#else
  (void)s;
  return true;
#endif
}

}  // namespace velmora::rt
