// Store of kept words, one per Assembler, dropped when the Assembler dies.
#include "kept_words.h"

#include <pybind11/pybind11.h>

#include "described.h"

namespace velmora::bind::cmdforge {

namespace {

using Descriptions = std::unordered_map<const void *, std::unique_ptr<Described>>;

struct Store {
  PyObject *weakref = nullptr;  // owned; its callback drops this store
  Descriptions described;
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
  Descriptions described = std::move(it->second.described);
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
  pybind11::cpp_function on_death([key](pybind11::handle) { drop(key); });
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

}  // namespace

KeptWords::KeptWords(PyObject *assembler) : key_(assembler), on_(store_for(assembler) != nullptr) {}

std::unique_ptr<Described> KeptWords::take(PyObject *queue) {
  Store *s = on_ ? find(key_) : nullptr;
  if (!s) return nullptr;
  auto it = s->described.find(queue);
  if (it == s->described.end()) return nullptr;
  std::unique_ptr<Described> d = std::move(it->second);
  s->described.erase(it);
  return d;
}

void KeptWords::keep(PyObject *queue, std::unique_ptr<Described> d) {
  if (!on_ || !d) return;
  d->forget_words();  // one not complete only tells that the queue was packed
  std::unique_ptr<Described> old = std::move(described_[queue]);
  described_[queue] = std::move(d);
  old.reset();
}

void KeptWords::commit() {
  Store *s = on_ ? find(key_) : nullptr;
  if (!s) return;
  // what this call did not pack is dropped after the store is whole again
  Descriptions old = std::move(s->described);
  s->described = std::move(described_);
  described_.clear();
  old.clear();
}

KeptWords::~KeptWords() {
  Descriptions left = std::move(described_);
  left.clear();
}

void put_described(PyObject *assembler, PyObject *queue, std::unique_ptr<Described> d) {
  if (!d || !d->complete()) return;
  Store *s = store_for(assembler);
  if (!s) return;
  std::unique_ptr<Described> old = std::move(s->described[queue]);
  s->described[queue] = std::move(d);
  old.reset();
}

void forget_described(PyObject *assembler, PyObject *queue) {
  Store *s = find(assembler);
  if (!s) return;
  auto it = s->described.find(queue);
  if (it == s->described.end()) return;
  // released once out of the store: dropping the records may run Python code
  std::unique_ptr<Described> old = std::move(it->second);
  s->described.erase(it);
  old.reset();
}

}  // namespace velmora::bind::cmdforge
