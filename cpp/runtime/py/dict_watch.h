// A version for a dict, renewed by every change of the dict and shared by no
// other dict, kept by the package's own dict watcher. Relies on the public
// dict watchers (`PyDict_AddWatcher`, `PyDict_Watch`, 3.12 on): the
// interpreter tells a watcher of every change of a dict it watches.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/py/export.h"

namespace velmora::rt {

// The watched version of dict `d`, watching it from now on; 0 where the
// interpreter has no dict watchers or `d` cannot be watched (no version is
// ever 0). A dict stays watched for its life.
VELMORA_RT_API std::uint64_t watched_dict_version(PyObject *d);

}  // namespace velmora::rt
