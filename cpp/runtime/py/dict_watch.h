// Changes of watched dicts, seen through the package's one dict watcher:
// relies on the dict watchers of 3.12 on (PyDict_AddWatcher, PyDict_Watch),
// which the interpreter calls before every change of a watched dict (an item
// set or deleted by any route, a store into the __dict__ of an object that
// keeps its attributes in it, a clear, an update into it); before 3.12
// nothing is watched. A store into the inline values of a 3.13 object whose
// dict is a view of them is not always told: watch only a dict its object
// stores into (an object with a dict of its own, or a plain dict).
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/py/export.h"

namespace velmora::rt {

#if PY_VERSION_HEX >= 0x030C0000
inline constexpr bool kDictWatchers = true;
#else
inline constexpr bool kDictWatchers = false;
#endif

// A moment in the count of changes of every watched dict; `valid` only where
// dicts can be watched.
struct WatchMark {
  bool valid = false;
  std::uint64_t changes = 0;
};

// Watch the dict d from now on: false (nothing set) where no dict can be
// watched (an interpreter without watchers, or none left to have).
VELMORA_RT_API bool watch_dict(PyObject *d);

// Now, in the count of changes of every watched dict.
VELMORA_RT_API WatchMark watch_mark();

// Whether no watched dict changed since `kept` (never for an invalid mark).
// A watched dict freed is not counted: whoever relies on a dict holds it.
VELMORA_RT_API bool no_watched_change(const WatchMark &kept);

// A version of dict `d` of its own, renewed by every change of it and shared
// by no other dict, watching it from now on; 0 where the interpreter has no
// dict watchers or `d` cannot be watched (no version is ever 0). A dict stays
// watched for its life.
VELMORA_RT_API std::uint64_t watched_dict_version(PyObject *d);

}  // namespace velmora::rt
