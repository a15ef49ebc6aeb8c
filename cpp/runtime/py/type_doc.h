// A heap class's internal docstring (`tp_doc`, the text whose first line
// `__text_signature__` reads) replaced by one the class owns. Relies on the
// allocator the interpreter frees a heap type's `tp_doc` with: PyObject_Free
// up to 3.12, PyMem_Free from 3.13.
#pragma once

#include <Python.h>

#include <cstring>
#include <new>
#include <string>

namespace velmora::rt {

inline void set_type_doc(PyTypeObject *t, const std::string &text) {
#if PY_VERSION_HEX >= 0x030D0000
  char *buf = static_cast<char *>(PyMem_Malloc(text.size() + 1));
#else
  char *buf = static_cast<char *>(PyObject_Malloc(text.size() + 1));
#endif
  if (!buf) throw std::bad_alloc();
  std::memcpy(buf, text.c_str(), text.size() + 1);
  const char *old = t->tp_doc;
  t->tp_doc = buf;
#if PY_VERSION_HEX >= 0x030D0000
  PyMem_Free(const_cast<char *>(old));
#else
  PyObject_Free(const_cast<char *>(old));
#endif
  PyType_Modified(t);
}

}  // namespace velmora::rt
