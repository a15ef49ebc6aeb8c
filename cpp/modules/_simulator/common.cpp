/*
 * Looks up positions by Python key, converts Python numbers to 64-bit integers, and restores or
 * compares attributes of Python objects. JumpMap is lazy: fill only stores the keys and drops the
 * old map, and the first find or entries builds the new one. The map holds borrowed keys, so the
 * tuple in keys_ must live as long as its entries. Failures leave as C++ exceptions that carry the
 * Python error.
 */
#include "common.h"

#include <cmath>

namespace velmora::bind::simulator {

PyObject *name(const char *text) {
  PyObject *s = PyUnicode_InternFromString(text);
  if (!s) throw_py();
  return s;  // kept for the life of the process
}

void JumpMap::clear() {
  map_.clear();
  positions_.clear();
  built_ = false;
  Py_CLEAR(keys_);  // last: a key's destructor may run Python code that reads this map
}

void JumpMap::fill(py::object keys) { fill(std::move(keys), {}); }

// A list of positions that is not empty needs one entry per key, as build reads it by index
// without a check. The old tuple is released last, once the new state is in place.
void JumpMap::fill(py::object keys, std::vector<std::int64_t> positions) {
  map_.clear();
  positions_ = std::move(positions);
  built_ = false;
  PyObject *old = keys_;
  keys_ = keys.release().ptr();
  Py_XDECREF(old);
}

void JumpMap::build() {
  if (built_ || !keys_) return;
  Py_ssize_t n = PyTuple_GET_SIZE(keys_);
  map_.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::int64_t pos = positions_.empty() ? i : positions_[static_cast<std::size_t>(i)];
    map_[PyTuple_GET_ITEM(keys_, i)] = pos;  // the later position is kept
  }
  built_ = true;
}

std::int64_t JumpMap::find(PyObject *key, std::int64_t missing) {
  build();
  auto it = map_.find(key);
  return it == map_.end() ? missing : it->second;
}

std::vector<std::pair<py::object, std::int64_t>> JumpMap::entries() {
  build();
  std::vector<std::pair<py::object, std::int64_t>> out;
  out.reserve(map_.size());
  for (auto &e : map_) out.emplace_back(borrow(e.first), e.second);
  return out;
}

ViewCache::~ViewCache() {
  // The arrays are moved out first, so code run by a release finds the cache already empty.
  std::vector<PyObject *> drop;
  drop.swap(arrays);
  for (PyObject *a : drop) Py_XDECREF(a);
}

std::int64_t index_int64(PyObject *value, const char *what) {
  py::object i = steal(PyNumber_Index(value));
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow) {
    PyErr_Format(PyExc_OverflowError, "%s %R is out of the simulator's range", what, i.ptr());
    throw_py();
  }
  if (x == -1 && PyErr_Occurred()) throw_py();
  return x;
}

void restore_attributes(PyObject *self, PyObject *state) {
  PyObject *d = PyDict_GetItemString(state, "__dict__");
  if (!d) return;
  py::object hold = py::reinterpret_borrow<py::object>(d);  // the items may run user code
  // The items are copied into a list, so a setter that changes the dictionary does not disturb the
  // loop.
  py::object items = steal(PyMapping_Items(d));
  for (py::handle kv : items)
    if (PyObject_SetAttr(self, PyTuple_GET_ITEM(kv.ptr(), 0), PyTuple_GET_ITEM(kv.ptr(), 1)) < 0) throw_py();
}

std::int64_t trigger_int(PyObject *value, const char *arg) {
  if (PyLong_Check(value)) return index_int64(value, arg);
  PyNumberMethods *nb = Py_TYPE(value)->tp_as_number;
  bool number = PyFloat_Check(value) || (nb && (nb->nb_index || nb->nb_int || nb->nb_float));
  if (!number || PyComplex_Check(value)) {
    PyErr_Format(PyExc_TypeError, "argument '%s' must be int, not %.200s", arg, Py_TYPE(value)->tp_name);
    throw_py();
  }
  // another number: truncated toward zero, as int() does
  py::object i = steal(PyNumber_Long(value));
  return index_int64(i.ptr(), arg);
}

bool replaced(PyTypeObject *type, PyObject *attr_name, PyObject *original) {
  // The lookup follows the base classes and compares by identity; a name not found gives null,
  // which counts as replaced.
  return _PyType_Lookup(type, attr_name) != original;
}

}  // namespace velmora::bind::simulator
