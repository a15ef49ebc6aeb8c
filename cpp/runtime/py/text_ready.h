// Whether a text's characters can be read in place: relies on
// PyUnicode_IS_READY up to 3.11, where a string made the legacy way is not
// ready until asked (which may allocate); from 3.12 every string is.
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

}  // namespace velmora::rt
