// The attributes of a record as CPython 3.11 keeps them before anyone asks
// for its __dict__: a values array beside the object, named by its class's
// shared key table. Reading them in place spares making a dict per record.
// Elsewhere (other interpreters) nothing is read this way.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "wordcache.h"

namespace velmora::bind::cmdforge {

#if VELMORA_CF_WORD_CACHE
// The head of a dict's key table on this interpreter.
struct DictKeysHead {
  Py_ssize_t dk_refcnt;
  std::uint8_t dk_log2_size;
  std::uint8_t dk_log2_index_bytes;
  std::uint8_t dk_kind;  // 0: general entries (hash, key, value); 1: text keys; 2: shared (split) keys
  std::uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices[1];
};
inline constexpr std::uint8_t kSplitKeys = 2;

// The first entry of a key table (entries follow the hash index).
inline const char *entries_of(const DictKeysHead *k) {
  return k->dk_indices + (std::size_t{1} << k->dk_log2_index_bytes);
}

// The values array of an object's attributes and the key table naming them
// (its dict's, or its class's shared one while no dict was made), or nulls.
inline void attribute_arrays(PyObject *o, PyObject *const **values, const DictKeysHead **keys) {
  *values = nullptr;
  *keys = nullptr;
  PyTypeObject *t = Py_TYPE(o);
  if (!PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT)) return;
  PyObject *const *pre = reinterpret_cast<PyObject *const *>(o);
  if (pre[-3]) {
    auto *d = reinterpret_cast<PyDictObject *>(pre[-3]);
    *keys = reinterpret_cast<const DictKeysHead *>(d->ma_keys);
    if (d->ma_values) *values = reinterpret_cast<PyObject *const *>(d->ma_values);
  } else if (pre[-4]) {
    *values = reinterpret_cast<PyObject *const *>(pre[-4]);
    *keys = reinterpret_cast<const DictKeysHead *>(reinterpret_cast<PyHeapTypeObject *>(t)->ht_cached_keys);
  }
}
#endif

// True when the object's attributes sit in its inline values, no dict made.
inline bool has_inline_values(PyObject *o) {
#if VELMORA_CF_WORD_CACHE
  if (!PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_MANAGED_DICT)) return false;
  PyObject *const *pre = reinterpret_cast<PyObject *const *>(o);
  return !pre[-3] && pre[-4] && reinterpret_cast<PyHeapTypeObject *>(Py_TYPE(o))->ht_cached_keys;
#else
  (void)o;
  return false;
#endif
}

// The attribute `name` (an interned text) of an object whose attributes sit
// in its inline values, borrowed; null when it has none. Setting an
// attribute interns its name, so the shared key is the very same object;
// any other key is taken as absent, which sends the record the generic way.
// `slot` receives its place in the values array (-1 when absent).
inline PyObject *inline_value(PyObject *o, PyObject *name, Py_ssize_t &slot) {
  slot = -1;
#if VELMORA_CF_WORD_CACHE
  PyObject *const *values;
  const DictKeysHead *keys;
  attribute_arrays(o, &values, &keys);
  if (!values || !keys || keys->dk_kind != kSplitKeys) return nullptr;
  auto *entries = reinterpret_cast<PyObject *const *>(entries_of(keys));  // (key, value) pairs
  for (Py_ssize_t j = 0; j < keys->dk_nentries; ++j)
    if (entries[2 * j] == name) {
      slot = j;
      return values[j];
    }
  return nullptr;
#else
  (void)o, (void)name;
  return nullptr;
#endif
}

inline PyObject *inline_value(PyObject *o, PyObject *name) {
  Py_ssize_t slot;
  return inline_value(o, name, slot);
}

}  // namespace velmora::bind::cmdforge
