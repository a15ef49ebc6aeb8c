// Changes of watched dicts, counted (dict_watch.h).
#include "runtime/py/dict_watch.h"

namespace velmora::rt {

namespace {

std::uint64_t g_changes = 0;

#if PY_VERSION_HEX >= 0x030C0000
// Called before every change of a watched dict; runs no Python code.
int on_change(PyDict_WatchEvent event, PyObject *, PyObject *, PyObject *) {
  if (event != PyDict_EVENT_DEALLOCATED) ++g_changes;
  return 0;
}

// The watcher's id, added on first use; -1 when none could be had.
int watcher() {
  static int id = [] {
    const int w = PyDict_AddWatcher(on_change);
    if (w < 0) PyErr_Clear();
    return w;
  }();
  return id;
}
#endif

}  // namespace

bool watch_dict(PyObject *d) {
#if PY_VERSION_HEX >= 0x030C0000
  const int w = watcher();
  if (w < 0 || !PyDict_Check(d)) return false;
  if (PyDict_Watch(w, d) < 0) {
    PyErr_Clear();
    return false;
  }
  return true;
#else
  (void)d;
  return false;
#endif
}

WatchMark watch_mark() { return {kDictWatchers, g_changes}; }

bool no_watched_change(const WatchMark &kept) { return kept.valid && kept.changes == g_changes; }

}  // namespace velmora::rt
