// A record's attributes read in place, without running any Python code:
// the record's class takes attribute access the standard way and finds
// nothing for the name, so the instance's own value (its inline values or
// its dict of text keys) is what attribute access would give. Only on the
// interpreter whose layout inline_attrs.h knows; elsewhere nothing is read
// this way and callers take the Python protocol.
#pragma once

#include "inline_attrs.h"
#include "module_state.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::cmdforge {

enum class PlainRead : std::uint8_t { absent, found, unknown };

// True when the attributes of rec are read and set the standard way, in
// its own values or dict; then plain_name tells whether the class leaves a
// name to the instance (reading and setting it run no Python code, apart
// from releasing the value replaced).
inline bool plain_record(PyObject *rec) {
  if (!wc::kEnabled) return false;
  PyTypeObject *t = Py_TYPE(rec);
  return t->tp_getattro == PyObject_GenericGetAttr && t->tp_setattro == PyObject_GenericSetAttr &&
         PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT);
}
inline bool plain_name(PyObject *rec, PyObject *name) { return !rt::class_finds(Py_TYPE(rec), name); }

// rec.<name> (an exact str) for a plain record and name: `value`
// borrowed when found.
inline PlainRead plain_attr(PyObject *rec, PyObject *name, PyObject *&value) {
  value = nullptr;
#if VELMORA_CF_WORD_CACHE
  if (!PyType_HasFeature(Py_TYPE(rec), Py_TPFLAGS_MANAGED_DICT)) return PlainRead::unknown;
  if (!has_inline_values(rec)) {
    // a dict made for it: looked up when its keys are all texts
    PyObject *d = reinterpret_cast<PyObject *const *>(rec)[-3];
    if (!d || !PyDict_CheckExact(d)) return PlainRead::unknown;
    const auto *keys = reinterpret_cast<const DictKeysHead *>(reinterpret_cast<PyDictObject *>(d)->ma_keys);
    if (keys->dk_kind == 0) return PlainRead::unknown;
    value = PyDict_GetItemWithError(d, name);
    if (!value && PyErr_Occurred()) {
      PyErr_Clear();
      return PlainRead::unknown;
    }
    return value ? PlainRead::found : PlainRead::absent;
  }
  PyObject *const *values;
  const DictKeysHead *keys;
  attribute_arrays(rec, &values, &keys);
  if (!values || !keys || keys->dk_kind != kSplitKeys) return PlainRead::unknown;
  auto *entries = reinterpret_cast<PyObject *const *>(entries_of(keys));  // (key, value) pairs
  // attribute names are interned when set: the same object, as a rule
  for (Py_ssize_t j = 0; j < keys->dk_nentries; ++j)
    if (entries[2 * j] == name) {
      value = values[j];
      return value ? PlainRead::found : PlainRead::absent;
    }
  // two interned texts that are not the same object differ
  const bool interned = PyUnicode_CHECK_INTERNED(name);
  const Py_hash_t h = PyObject_Hash(name);
  for (Py_ssize_t j = 0; j < keys->dk_nentries; ++j) {
    PyObject *k = entries[2 * j];
    if (!k || !PyUnicode_CheckExact(k) || (interned && PyUnicode_CHECK_INTERNED(k))) continue;
    if (PyObject_Hash(k) == h && PyUnicode_Compare(k, name) == 0) {
      value = values[j];
      return value ? PlainRead::found : PlainRead::absent;
    }
  }
  return PlainRead::absent;
#else
  (void)rec, (void)name;
  return PlainRead::unknown;
#endif
}

}  // namespace velmora::bind::cmdforge
