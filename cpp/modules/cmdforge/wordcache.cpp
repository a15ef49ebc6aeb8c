// Store of kept words, one per Assembler, dropped when the Assembler dies.
#include "wordcache.h"

#include <pybind11/pybind11.h>

namespace velmora::bind::cmdforge::wc {

namespace {

namespace py = pybind11;

struct Store {
  PyObject *weakref = nullptr;  // owned; its callback drops this store
  std::unordered_map<const void *, DriveSlots> drive;
  std::unordered_map<const void *, ProbeSlots> probe;
};

std::unordered_map<const void *, Store> &stores() {
  static auto *m = new std::unordered_map<const void *, Store>();  // leaked: outlives the interpreter
  return *m;
}

void drop(const void *key) {
  auto &m = stores();
  auto it = m.find(key);
  if (it == m.end()) return;
  PyObject *wr = it->second.weakref;
  m.erase(it);
  Py_XDECREF(wr);
}

// The store of `assembler`, made (with its weak reference) on first use;
// null when the object cannot be referenced weakly.
Store *store_for(PyObject *assembler) {
  auto &m = stores();
  auto it = m.find(assembler);
  if (it != m.end()) return &it->second;
  const void *key = assembler;
  py::cpp_function on_death([key](py::handle) { drop(key); });
  PyObject *wr = PyWeakref_NewRef(assembler, on_death.ptr());
  if (!wr) {
    PyErr_Clear();
    return nullptr;
  }
  Store &s = m[key];
  s.weakref = wr;
  return &s;
}

Store *find(const void *key) {
  auto &m = stores();
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

template <class Map>
typename Map::mapped_type take_from(Map &m, const void *queue, bool &seen) {
  auto it = m.find(queue);
  seen = it != m.end();
  if (!seen) return {};
  typename Map::mapped_type out = std::move(it->second);
  m.erase(it);
  return out;
}

}  // namespace

Session::Session(PyObject *assembler) : key_(assembler) {
  if constexpr (kEnabled) on_ = store_for(assembler) != nullptr;
}

DriveSlots Session::take_drive(PyObject *queue, bool &seen) {
  Store *s = on_ ? find(key_) : nullptr;
  seen = false;
  return s ? take_from(s->drive, queue, seen) : DriveSlots{};
}

ProbeSlots Session::take_probe(PyObject *queue, bool &seen) {
  Store *s = on_ ? find(key_) : nullptr;
  seen = false;
  return s ? take_from(s->probe, queue, seen) : ProbeSlots{};
}

void Session::keep_drive(PyObject *queue, DriveSlots &&slots) {
  if (on_) drive_[queue] = std::move(slots);
}

void Session::keep_probe(PyObject *queue, ProbeSlots &&slots) {
  if (on_) probe_[queue] = std::move(slots);
}

void Session::commit() {
  Store *s = on_ ? find(key_) : nullptr;
  if (!s) return;
  s->drive = std::move(drive_);
  s->probe = std::move(probe_);
}

}  // namespace velmora::bind::cmdforge::wc
