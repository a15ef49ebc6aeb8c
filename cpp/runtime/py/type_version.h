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

// Class t's version tag, given one first where the interpreter offers a
// way to assign it (3.12 on); 0 when it has none.
inline unsigned int assign_type_version(PyTypeObject *t) {
#if PY_VERSION_HEX >= 0x030C0000
  if (!has_version_tag(t)) (void)PyUnstable_Type_AssignVersionTag(t);
#endif
  return type_version(t);
}

}  // namespace velmora::rt
