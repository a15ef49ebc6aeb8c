// Changes of watched dicts, counted: relies on the dict watchers of 3.12 on
// (PyDict_AddWatcher, PyDict_Watch), which the interpreter calls before
// every change of a watched dict (an item set or deleted by any route, an
// attribute stored into an object whose __dict__ it is, a clear, an update
// into it); before 3.12 nothing is watched.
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

// A moment in the count of watched changes; `valid` only where dicts can be
// watched.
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

}  // namespace velmora::rt
