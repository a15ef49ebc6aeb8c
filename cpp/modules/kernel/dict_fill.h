// A value put straight into the entry of a key a new dict already holds, on
// the interpreter whose table layout is mirrored here (3.11); elsewhere, and
// whenever the dict is not exactly as the caller made it, the caller stores
// the value the ordinary way.
//
// Used for the dicts of a syntax tree made again from its record
// (parse_cache.cpp): a copy of a dict whose keys, in order, are the node's
// fields, each bound to None. Replacing a value in place is what the
// ordinary store does for a key already present; it only leaves out the
// renewal of the dict's version tag, which is harmless while the dict is
// still the caller's alone: its tag, taken when the copy was made, is still
// one no other dict has, and any change made by someone else renews it and
// so turns this path off.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "runtime/py/dict_version.h"

namespace velmora::bind::kernel {

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define VELMORA_DICT_FILL 1
#else
#define VELMORA_DICT_FILL 0
#endif

#if VELMORA_DICT_FILL
namespace dict_fill_detail {
// The head of the interpreter's key table and a text-keyed entry (3.11).
struct KeysHead {
  Py_ssize_t dk_refcnt;
  std::uint8_t dk_log2_size;
  std::uint8_t dk_log2_index_bytes;
  std::uint8_t dk_kind;
  std::uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices;  // the first byte of the hash table, whose entries follow it
};
struct TextEntry {
  PyObject *key;
  PyObject *value;
};
constexpr std::uint8_t kTextKeys = 1;  // a combined table of text keys only
}  // namespace dict_fill_detail
#endif

// A dict being filled: `d`, a fresh copy nobody else holds yet.
class DictFill {
 public:
  explicit DictFill(PyObject *d) : d_(d), tag_(rt::dict_version(d)) {}

  // Puts `v` (a new reference, taken) as the value of `key`, entry `i`
  // (in insertion order); false when the dict is not as expected (the
  // caller then stores it the ordinary way, and `v` is still its own).
  bool put(Py_ssize_t i, PyObject *key, PyObject *v) {
#if VELMORA_DICT_FILL
    using namespace dict_fill_detail;
    if (tag_ == 0 || rt::dict_version(d_) != tag_) return false;  // changed by someone else
    auto *mp = reinterpret_cast<PyDictObject *>(d_);
    if (mp->ma_values) return false;
    auto *k = reinterpret_cast<KeysHead *>(mp->ma_keys);
    if (k->dk_kind != kTextKeys || i < 0 || i >= k->dk_nentries) return false;
    auto *entries = reinterpret_cast<TextEntry *>(reinterpret_cast<char *>(k) + offsetof(KeysHead, dk_indices) +
                                                  (std::size_t{1} << k->dk_log2_index_bytes));
    TextEntry &e = entries[i];
    if (e.key != key || e.value != Py_None) return false;
    e.value = v;
    Py_DECREF(Py_None);
    // As the ordinary store keeps the collector's view: a dict is tracked
    // once it holds a value that may be part of a cycle.
    if (!tracked_ && PyObject_IS_GC(v) && (!PyTuple_CheckExact(v) || PyObject_GC_IsTracked(v))) {
      if (!PyObject_GC_IsTracked(d_)) PyObject_GC_Track(d_);
      tracked_ = true;
    }
    return true;
#else
    (void)i, (void)key, (void)v;
    return false;
#endif
  }

 private:
  PyObject *d_;
  std::uint64_t tag_;
  bool tracked_ = false;  // the dict is known to be tracked by the collector
};

}  // namespace velmora::bind::kernel
