// Store of kept words, one per Assembler, dropped when the Assembler dies.
#include "wordcache.h"

#include <pybind11/pybind11.h>

#include "described.h"

namespace velmora::bind::cmdforge::wc {

namespace {

namespace py = pybind11;

struct Store {
  PyObject *weakref = nullptr;  // owned; its callback drops this store
  std::unordered_map<const void *, DriveSlots> drive;
  std::unordered_map<const void *, ProbeSlots> probe;
  std::unordered_map<const void *, std::unique_ptr<Described>> described;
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
  // dropped once the store is gone: releasing values may run Python code
  auto described = std::move(it->second.described);
  m.erase(it);
  Py_XDECREF(wr);
  described.clear();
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

std::unique_ptr<Described> Session::take_described(PyObject *queue) {
  Store *s = on_ ? find(key_) : nullptr;
  if (!s) return nullptr;
  auto it = s->described.find(queue);
  if (it == s->described.end()) return nullptr;
  std::unique_ptr<Described> d = std::move(it->second);
  s->described.erase(it);
  return d;
}

void Session::keep_described(PyObject *queue, std::unique_ptr<Described> d) {
  if (!on_ || !d) return;
  std::unique_ptr<Described> old = std::move(described_[queue]);
  described_[queue] = std::move(d);
  old.reset();
}

void Session::commit() {
  Store *s = on_ ? find(key_) : nullptr;
  if (!s) return;
  s->drive = std::move(drive_);
  s->probe = std::move(probe_);
  // what this call did not pack is dropped after the store is whole again
  auto old = std::move(s->described);
  s->described = std::move(described_);
  described_.clear();
  old.clear();
}

Session::~Session() {
  auto left = std::move(described_);
  left.clear();
}

void put_described(PyObject *assembler, PyObject *queue, std::unique_ptr<Described> d) {
  if (!kEnabled || !d) return;
  Store *s = store_for(assembler);
  if (!s) return;
  std::unique_ptr<Described> old = std::move(s->described[queue]);
  s->described[queue] = std::move(d);
  old.reset();
}

}  // namespace velmora::bind::cmdforge::wc
