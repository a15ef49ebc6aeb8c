// A dict's version tag: renewed by every change of the dict and shared by no
// other dict, so a cache can tell at once that a dict it read from is
// unchanged. Read on 3.11 and 3.12. From 3.13 an object's attribute store
// may write the values its materialised dict shares without renewing the
// dict's tag, so there callers compare what they kept instead.
#pragma once

#include <Python.h>

#include <cstdint>

namespace velmora::rt {

#if PY_VERSION_HEX < 0x030D0000
#define VELMORA_DICT_VERSIONS 1
#else
#define VELMORA_DICT_VERSIONS 0
#endif
inline constexpr bool kDictVersions = VELMORA_DICT_VERSIONS != 0;

// The version tag of the dict `d` (an exact dict or a subclass), or 0 where
// the interpreter keeps none to read (no tag is ever 0).
inline std::uint64_t dict_version(PyObject *d) {
#if VELMORA_DICT_VERSIONS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return reinterpret_cast<PyDictObject *>(d)->ma_version_tag;
#pragma GCC diagnostic pop
#else
  (void)d;
  return 0;
#endif
}

// Whether dict `d` still has the version `kept` (never for a kept 0: where
// no version is read, nothing kept can be taken as unchanged).
inline bool dict_unchanged(std::uint64_t kept, PyObject *d) { return kept != 0 && dict_version(d) == kept; }

}  // namespace velmora::rt
