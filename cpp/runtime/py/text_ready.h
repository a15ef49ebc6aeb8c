// Whether a str's characters can be read in place (PyUnicode_KIND,
// PyUnicode_DATA): relies on PyUnicode_IS_READY / PyUnicode_READY up to 3.11,
// where a str made the legacy way is not ready until asked (which may
// allocate); from 3.12 every str is ready.
#pragma once

#include <Python.h>

namespace velmora::rt {

// True for an exact str whose characters can be read without allocating.
inline bool ready_text(PyObject *o) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_CheckExact(o) && PyUnicode_IS_READY(o);
#else
  return PyUnicode_CheckExact(o);
#endif
}

// Makes the str `s` ready; false with the error set when it cannot be.
inline bool text_ready(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_READY(s) == 0;
#else
  (void)s;
  return true;
#endif
}

}  // namespace velmora::rt
