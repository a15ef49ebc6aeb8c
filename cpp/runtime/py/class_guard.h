// "Is this class still as the package made it?", asked by every fast path
// of the package (the rules, checkers, optimisers and translator over the
// program of a pass run, brisq's copies, cmdforge's packing) in one way.
//
// A ClassGuard is made for one class when its module has made it, with the
// names of the members the fast path relies on (taken from the tables that
// describe the class: the instruction records, the rule and record tables).
// It keeps what the class found for each name then, and for the attribute
// protocol (`kProtocolNames`), its metaclass and its attribute slots. The
// class is unchanged while each name finds the very object it found then
// (nothing where there was nothing) and the rest is the same.
//
// Every change a user can make to a class at run time goes through the
// interpreter's type machinery, which drops the class's version tag (and
// those of its subclasses) when the class or any class of its MRO is
// changed: a method replaced or added, a property put in place of a field,
// `__getattribute__` or `__getattr__` added, a base's method patched,
// `__bases__` assigned. The answer is therefore kept while the class keeps
// the version tag it had when the answer was worked out, as the
// interpreter keeps its own method cache, and worked out again (without
// running Python code) when the tag changes. An object whose `__class__`
// was assigned has another class, which the caller's exact-type test sees.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <vector>

#include "runtime/py/export.h"
#include "runtime/py/class_lookup.h"

namespace velmora::rt {

// The attribute, construction and copy protocols, watched by every guard
// besides its own names.
inline constexpr const char *kProtocolNames[] = {
    "__getattribute__", "__getattr__", "__setattr__", "__delattr__",  "__init__",     "__new__",
    "__copy__",         "__deepcopy__", "__reduce_ex__", "__reduce__", "__getstate__", "__setstate__"};

class VELMORA_RT_API ClassGuard {
 public:
  ClassGuard() = default;
  // Watch class cls (held for the life of the process) for the members
  // named in `names` (interned here) besides the attribute protocol, as
  // the class finds them now. A guard is made once, when its module loads.
  ClassGuard(PyObject *cls, const std::vector<PyObject *> &names);
  ClassGuard(PyObject *cls, std::initializer_list<const char *> names);

  ClassGuard(const ClassGuard &) = delete;
  ClassGuard &operator=(const ClassGuard &) = delete;
  ClassGuard(ClassGuard &&) = default;
  ClassGuard &operator=(ClassGuard &&) = default;

  // The watched class (borrowed; null for a guard made empty).
  PyTypeObject *type() const { return type_; }

  // Whether the class is as it was when the guard was made. Runs no Python
  // code; the answer is read from the kept one while the class keeps its
  // version tag.
  bool unchanged() const {
    const PyTypeObject *t = type_;
    if (!t) return false;
    if (type_unchanged(tag_, t) && Py_TYPE(t) == meta_)
      return verdict_;
    return recheck();
  }

  // Whether `obj` is an object of exactly the watched class, unchanged.
  bool holds(PyObject *obj) const {
    return reinterpret_cast<PyObject *>(Py_TYPE(obj)) == reinterpret_cast<PyObject *>(type_) && unchanged();
  }

  // Whether `name` is one of the watched names.
  bool watches(PyObject *name) const;

  // What the class found for `name` when the guard was made (borrowed, may
  // be null); `name` must be one of the watched names.
  PyObject *as_made(const char *name) const;
  PyObject *as_made(PyObject *name) const;

 private:
  bool recheck() const;

  PyTypeObject *type_ = nullptr;
  PyTypeObject *meta_ = nullptr;
  getattrofunc getattro_ = nullptr;
  setattrofunc setattro_ = nullptr;
  std::vector<PyObject *> names_;  // interned, held
  std::vector<PyObject *> found_;  // what each name found when made, held (null: nothing)
  mutable unsigned int tag_ = 0;   // the version tag the verdict was worked out under; 0: none
  mutable bool verdict_ = false;
};

// The names every class of cls's MRO but `object` defines (its own methods,
// properties, class attributes and those of its bases, as the package made
// them), to be watched by a guard.
VELMORA_RT_API std::vector<PyObject *> defined_names(PyObject *cls);

// How many times a guard worked its answer out again (for the tests: a
// class left alone is not looked at again).
VELMORA_RT_API unsigned long long class_guard_rechecks();

}  // namespace velmora::rt
