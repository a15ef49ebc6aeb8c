// A class's version tag: the interpreter renews it whenever the class or a
// class of its MRO changes (a member set or deleted, `__bases__` assigned),
// so a kept answer about a class holds while the class keeps the tag it had
// when the answer was worked out. Relies on `tp_version_tag`, a field of the
// documented `PyTypeObject`, and up to 3.12 on `Py_TPFLAGS_VALID_VERSION_TAG`
// marking it valid (from 3.13 a tag of 0 is the invalid one).
#pragma once

#include <Python.h>

namespace velmora::rt {

// Whether class t's version tag is valid now.
inline bool has_version_tag(const PyTypeObject *t) {
#if PY_VERSION_HEX >= 0x030D0000
  return t->tp_version_tag != 0;
#else
  return (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag != 0;
#endif
}

// Class t's version tag, or 0 when it has no valid one (no valid tag is 0).
inline unsigned int type_version(const PyTypeObject *t) { return has_version_tag(t) ? t->tp_version_tag : 0; }

// Whether class t still has the valid tag `kept` (never for a kept 0).
inline bool type_unchanged(unsigned int kept, const PyTypeObject *t) { return kept != 0 && type_version(t) == kept; }

// Class t's version tag, given one first when it has none (3.12 on by
// PyUnstable_Type_AssignVersionTag; on 3.11 by a cached MRO look-up of a
// name no class has, which hands the tag out and runs no Python code); 0
// when the interpreter gives it none.
inline unsigned int assign_type_version(PyTypeObject *t) {
  if (!has_version_tag(t)) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)PyUnstable_Type_AssignVersionTag(t);
#else
    static PyObject *const probe = PyUnicode_InternFromString("__velmora_no_such_member__");  // kept
    if (probe) (void)_PyType_Lookup(t, probe);
    else PyErr_Clear();
#endif
  }
  return type_version(t);
}

}  // namespace velmora::rt
