#include "common.h"

#include <cmath>

namespace velmora::bind::simulator {

PyObject *name(const char *text) {
  PyObject *s = PyUnicode_InternFromString(text);
  if (!s) throw_py();
  return s;  // kept for the life of the process
}

void JumpMap::clear() {
  // drop the references after emptying the map: a key's destructor may run
  // Python code that reads this map
  std::vector<PyObject *> keys;
  keys.reserve(map_.size());
  for (auto &e : map_) keys.push_back(e.first);
  map_.clear();
  for (PyObject *k : keys) Py_DECREF(k);
}

void JumpMap::set(PyObject *key, std::int64_t pos) {
  auto [it, fresh] = map_.try_emplace(key, pos);
  if (fresh)
    Py_INCREF(key);
  else
    it->second = pos;  // the later position is kept
}

std::int64_t JumpMap::find(PyObject *key, std::int64_t missing) const {
  auto it = map_.find(key);
  return it == map_.end() ? missing : it->second;
}

std::vector<std::pair<py::object, std::int64_t>> JumpMap::entries() const {
  std::vector<std::pair<py::object, std::int64_t>> out;
  out.reserve(map_.size());
  for (auto &e : map_) out.emplace_back(borrow(e.first), e.second);
  return out;
}

int JumpMap::traverse(visitproc visit, void *arg) const {
  for (auto &e : map_) Py_VISIT(e.first);
  return 0;
}

ViewCache::~ViewCache() {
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
  return _PyType_Lookup(type, attr_name) != original;
}

}  // namespace velmora::bind::simulator
