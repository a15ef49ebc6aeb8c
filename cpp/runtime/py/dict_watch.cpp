#include "runtime/py/dict_watch.h"

#include <unordered_map>

namespace velmora::rt {

#if PY_VERSION_HEX >= 0x030C0000
namespace {

int g_watcher = -1;  // -2: none could be had
std::uint64_t g_last = 0;
std::unordered_map<PyObject *, std::uint64_t> &versions() {
  static auto *m = new std::unordered_map<PyObject *, std::uint64_t>();
  return *m;
}

// Every event of a watched dict renews its version; a dict freed is forgotten.
int on_dict_event(PyDict_WatchEvent event, PyObject *dict, PyObject *, PyObject *) {
  auto &m = versions();
  auto it = m.find(dict);
  if (it == m.end()) return 0;
  if (event == PyDict_EVENT_DEALLOCATED)
    m.erase(it);
  else
    it->second = ++g_last;
  return 0;
}

}  // namespace

std::uint64_t watched_dict_version(PyObject *d) {
  if (!PyDict_Check(d)) return 0;
  if (g_watcher == -1) {
    g_watcher = PyDict_AddWatcher(on_dict_event);
    if (g_watcher < 0) {
      PyErr_Clear();
      g_watcher = -2;
    }
  }
  if (g_watcher < 0) return 0;
  auto &m = versions();
  auto [it, fresh] = m.try_emplace(d, 0);
  if (fresh) {
    if (PyDict_Watch(g_watcher, d) < 0) {
      PyErr_Clear();
      m.erase(it);
      return 0;
    }
    it->second = ++g_last;
  }
  return it->second;
}
#else
std::uint64_t watched_dict_version(PyObject *) { return 0; }
#endif

}  // namespace velmora::rt
