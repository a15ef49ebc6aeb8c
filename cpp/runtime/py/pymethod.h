// Completing pyclass.h for methods made from PyMethodDef records with
// METH_FASTCALL | METH_KEYWORDS: the older binding of the arguments of a
// call to parameter names (CallArgs, Params + method_fn / static_fn), kept
// for the modules not yet moved to the argument binder (arg_binder.h, which
// new code uses: the parameter names written once), static methods
// ("Class.name" as qualified name; the signature line of the docstring names
// the class as "$cls", which inspect drops), module functions and classes set
// on the module.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

namespace velmora::rt {

namespace py = pybind11;

// Signature of a METH_FASTCALL | METH_KEYWORDS function.
using FastFn = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// guarded() (pyclass.h) for a body that returns a py::object.
template <class F>
PyObject *guard(F &&body) noexcept {
  return guarded([&]() -> PyObject * { return body().release().ptr(); });
}

// The arguments of one call bound to parameter names. Values are borrowed
// from the caller's argument array and live as long as the call.
class CallArgs {
 public:
  // `fname` names the function in messages; `names` the parameters in order;
  // the first `required` must be given; with `extra_keywords` unknown
  // keyword names are collected (a `**kwargs` parameter), else refused.
  CallArgs(const char *fname, std::initializer_list<const char *> names, std::size_t required,
           PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, bool extra_keywords = false)
      : CallArgs(fname, names.begin(), names.size(), required, args, nargs, kwnames, extra_keywords) {}
  CallArgs(const char *fname, const char *const *names, std::size_t count, std::size_t required,
           PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, bool extra_keywords = false)
      : names_(names, names + count), values_(count, nullptr) {
    const std::size_t npos = static_cast<std::size_t>(nargs);
    if (npos > names_.size()) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given", fname, names_.size(),
                   nargs);
      throw py::error_already_set();
    }
    for (std::size_t i = 0; i < npos; ++i) values_[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject *key = PyTuple_GET_ITEM(kwnames, k);
      PyObject *value = args[nargs + k];
      std::size_t slot = names_.size();
      for (std::size_t i = 0; i < names_.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(key, names_[i]) == 0) slot = i;
      if (slot == names_.size()) {
        if (!extra_keywords) {
          PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
          throw py::error_already_set();
        }
        if (!extra_) extra_ = py::dict();
        if (PyDict_SetItem(extra_.ptr(), key, value) < 0) throw py::error_already_set();
        continue;
      }
      if (values_[slot]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, names_[slot]);
        throw py::error_already_set();
      }
      values_[slot] = value;
    }
    for (std::size_t i = 0; i < required; ++i)
      if (!values_[i]) {
        PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", fname, names_[i]);
        throw py::error_already_set();
      }
  }
  // The argument, or nullptr when it was not given.
  PyObject *get(std::size_t i) const { return values_[i]; }
  py::handle operator[](std::size_t i) const { return values_[i]; }
  // The extra keyword arguments (a new dict; empty when none).
  py::dict extra() const { return extra_ ? extra_ : py::dict(); }

 private:
  std::vector<const char *> names_;
  std::vector<PyObject *> values_;
  py::dict extra_;
};

// ---- C++ functions as methods -------------------------------------------------
// The parameters of a function bound by method_fn / static_fn: `fname` names
// it in messages, `names` lists the parameters after self in order, and the
// first `required` must be given (an optional one not given reaches the
// function as None).
template <std::size_t N>
struct Params {
  const char *fname;
  std::array<const char *, N> names;
  std::size_t required = N;
};

namespace detail {

template <auto F, class... Lead, std::size_t... I>
PyObject *invoke(const CallArgs &a, std::index_sequence<I...>, Lead... lead) {
  auto arg = [&](std::size_t i) { return py::handle(a.get(i) ? a.get(i) : Py_None); };
  if constexpr (std::is_void_v<decltype(F(lead..., arg(I)...))>) {
    F(lead..., arg(I)...);
    Py_RETURN_NONE;
  } else {
    return bound_result(F(lead..., arg(I)...));
  }
}

}  // namespace detail

// A FastFn calling F(self, a0, ...) with the arguments bound to P's names
// (positional or by keyword), every one a py::handle.
template <auto F, const auto &P>
PyObject *method_fn(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return guarded([&]() -> PyObject * {
    CallArgs a(P.fname, P.names.data(), P.names.size(), P.required, args, nargs, kwnames);
    return detail::invoke<F>(a, std::make_index_sequence<P.names.size()>{}, py::handle(self));
  });
}

// The same for a static method set by add_static_method: F(a0, ...), the
// class it receives as `self` left out.
template <auto F, const auto &P>
PyObject *static_fn(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return guarded([&]() -> PyObject * {
    CallArgs a(P.fname, P.names.data(), P.names.size(), P.required, args, nargs, kwnames);
    return detail::invoke<F>(a, std::make_index_sequence<P.names.size()>{});
  });
}

// A property of cls whose getter is `def` (METH_O, receiving the instance),
// with the property's docstring `doc`.
inline void add_property(py::handle cls, PyMethodDef *def, const char *doc, py::handle module_name) {
  PyObject *f = PyCFunction_NewEx(def, nullptr, module_name.ptr());
  if (!f) throw py::error_already_set();
  py::object getter = py::reinterpret_steal<py::object>(f);
  PyObject *p = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyProperty_Type), "OOOs", getter.ptr(), Py_None,
                                      Py_None, doc);
  if (!p) throw py::error_already_set();
  py::object prop = py::reinterpret_steal<py::object>(p);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, p) < 0) throw py::error_already_set();
}

// A static method of `cls`; its C function receives `cls` as `self`.
inline void add_static_method(py::handle cls, PyMethodDef *def, py::handle module_name) {
  PyObject *f = PyCFunction_NewEx(def, cls.ptr(), module_name.ptr());
  if (!f) throw py::error_already_set();
  py::object fn = py::reinterpret_steal<py::object>(f);
  PyObject *s = PyStaticMethod_New(f);
  if (!s) throw py::error_already_set();
  py::object sm = py::reinterpret_steal<py::object>(s);
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, s) < 0) throw py::error_already_set();
}

// A module-level function, set as an attribute of the module.
inline void add_function(py::module_ &m, PyMethodDef *def) { m.attr(def->ml_name) = make_function(def, m); }

// A class made by make_class (pyclass.h), set as an attribute of the module.
inline py::object add_class(py::module_ &m, const char *name, py::tuple bases, const char *doc) {
  py::str modname = m.attr("__name__");
  py::object cls = make_class(std::string(modname).c_str(), name, bases, doc);
  m.attr(name) = cls;
  return cls;
}

}  // namespace velmora::rt

// The PyMethodDef flags of a FastFn.
#define VELMORA_FASTCALL (METH_FASTCALL | METH_KEYWORDS)
