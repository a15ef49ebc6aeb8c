// Whether every key of a dict is a str, asked without running Python code.
// Relies, up to 3.12, on `_PyDict_HasOnlyStringKeys` (answered at once for a
// dict whose keys table holds only exact str keys; a private call 3.13 no
// longer exports); from 3.13 on a walk with the public PyDict_Next.
#pragma once

#include <Python.h>

namespace velmora::rt {

inline bool only_str_keys(PyObject *dict) {
#if PY_VERSION_HEX < 0x030D0000
  return _PyDict_HasOnlyStringKeys(dict) == 1;
#else
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (!PyUnicode_Check(key)) return false;
  return true;
#endif
}

}  // namespace velmora::rt
