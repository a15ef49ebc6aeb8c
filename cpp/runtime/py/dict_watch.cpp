// Changes of watched dicts, counted in all and per dict (dict_watch.h).
#include "runtime/py/dict_watch.h"

#include <unordered_map>

namespace velmora::rt {

namespace {

std::uint64_t g_changes = 0;

#if PY_VERSION_HEX >= 0x030C0000
std::uint64_t g_last_version = 0;

// The versions of the dicts watched one by one (watched_dict_version).
std::unordered_map<PyObject *, std::uint64_t> &versions() {
  static auto *m = new std::unordered_map<PyObject *, std::uint64_t>();
  return *m;
}

// Called before every change of a watched dict; runs no Python code. A dict
// freed is forgotten (its address may be another dict's next).
int on_change(PyDict_WatchEvent event, PyObject *dict, PyObject *, PyObject *) {
  auto &m = versions();
  auto it = m.find(dict);
  if (event == PyDict_EVENT_DEALLOCATED) {
    if (it != m.end()) m.erase(it);
    return 0;
  }
  ++g_changes;
  if (it != m.end()) it->second = ++g_last_version;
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

std::uint64_t watched_dict_version(PyObject *d) {
#if PY_VERSION_HEX >= 0x030C0000
  auto &m = versions();
  if (auto it = m.find(d); it != m.end()) return it->second;
  if (!watch_dict(d)) return 0;
  const std::uint64_t v = ++g_last_version;
  m.emplace(d, v);
  return v;
#else
  (void)d;
  return 0;
#endif
}

}  // namespace velmora::rt
