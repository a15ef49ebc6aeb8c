#include "runtime/py/class_guard.h"

#include <stdexcept>
#include <string>

#include "runtime/py/helpers.h"
#include "runtime/py/class_lookup.h"

namespace velmora::rt {

namespace {
unsigned long long g_rechecks = 0;
}  // namespace

unsigned long long class_guard_rechecks() { return g_rechecks; }

std::vector<PyObject *> defined_names(PyObject *cls) {
  std::vector<PyObject *> out;
  if (!cls || !PyType_Check(cls)) return out;
  PyObject *mro = reinterpret_cast<PyTypeObject *>(cls)->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return out;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject *base = PyTuple_GET_ITEM(mro, i);
    if (base == reinterpret_cast<PyObject *>(&PyBaseObject_Type) || !PyType_Check(base)) continue;
    PyObject *d = reinterpret_cast<PyTypeObject *>(base)->tp_dict;
    if (!d || !PyDict_Check(d)) continue;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(d, &pos, &k, &v))
      if (PyUnicode_CheckExact(k)) out.push_back(k);  // borrowed: the guard holds what it keeps
  }
  return out;
}

ClassGuard::ClassGuard(PyObject *cls, std::initializer_list<const char *> names)
    : ClassGuard(cls, [&] {
        std::vector<PyObject *> v;
        for (const char *n : names) v.push_back(key(n));  // interned for the life of the process
        return v;
      }()) {}

ClassGuard::ClassGuard(PyObject *cls, const std::vector<PyObject *> &names) {
  if (!cls || !PyType_Check(cls)) throw std::logic_error("ClassGuard: not a class");
  Py_INCREF(cls);  // held for the life of the process
  type_ = reinterpret_cast<PyTypeObject *>(cls);
  meta_ = Py_TYPE(type_);
  getattro_ = type_->tp_getattro;
  setattro_ = type_->tp_setattro;
  auto add = [&](PyObject *name) {
    Py_INCREF(name);
    PyObject *n = name;
    PyUnicode_InternInPlace(&n);  // held for the life of the process
    for (PyObject *m : names_)
      if (m == n) {
        Py_DECREF(n);
        return;
      }
    PyObject *found = _PyType_Lookup(type_, n);  // borrowed, no user code
    Py_XINCREF(found);                           // held, so that its address stays its own
    names_.push_back(n);
    found_.push_back(found);
  };
  for (const char *name : kProtocolNames) add(key(name));
  for (PyObject *name : names) add(name);
  recheck();
}

namespace {
// The same text (names are exact str; comparing them runs no Python code).
bool same_name(PyObject *a, PyObject *b) {
  if (a == b) return true;
  if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b)) return false;
  const int c = PyUnicode_Compare(a, b);
  if (c == -1 && PyErr_Occurred()) PyErr_Clear();
  return c == 0;
}
}  // namespace

bool ClassGuard::watches(PyObject *name) const {
  for (PyObject *n : names_)  // interned names: the same object, most often
    if (n == name) return true;
  for (PyObject *n : names_)
    if (same_name(n, name)) return true;
  return false;
}

PyObject *ClassGuard::as_made(PyObject *name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)  // interned names: the same object, most often
    if (names_[i] == name) return found_[i];
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (same_name(names_[i], name)) return found_[i];
  throw std::logic_error("ClassGuard: not a watched member");
}

PyObject *ClassGuard::as_made(const char *name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (PyUnicode_CompareWithASCIIString(names_[i], name) == 0) return found_[i];
  throw std::logic_error(std::string("ClassGuard: no watched member ") + name);
}

bool ClassGuard::recheck() const {
  ++g_rechecks;
  PyTypeObject *t = type_;
  if (!t) return false;
  // Each look-up reads the class's MRO as it is now and runs no Python code;
  // a look-up also gives the class a version tag again when it has none.
  bool same = _PyType_Lookup(t, names_[0]) == found_[0];
  same = same && Py_TYPE(t) == meta_ && t->tp_getattro == getattro_ && t->tp_setattro == setattro_;
  for (std::size_t i = 1; same && i < names_.size(); ++i) same = _PyType_Lookup(t, names_[i]) == found_[i];
  verdict_ = same;
  tag_ = type_version(t);
  return same;
}

}  // namespace velmora::rt
