// The argument binder of C functions called with METH_FASTCALL |
// METH_KEYWORDS. Each function declares its parameters once, as a static
// `rt::Signature` holding the parameter list in the interpreter's own form
// ("$self, /, key, default=None"): the same text is the head of the
// function's docstring (its `__text_signature__`, which `inspect.signature`
// and `help()` read) and the rule its calls are bound by, as a `def` with
// that parameter list binds them. Names are interned and defaults evaluated
// once, on the first call.
//
//   const rt::Signature kGet{"get", "$self, /, key, default=None", "The value of key, or default."};
//   py::object get(py::handle self, py::handle key, py::handle dflt);
//   PyMethodDef kMethods[] = {rt::method_def<get, kGet>(), ..., {nullptr, nullptr, 0, nullptr}};
//
// The parameter list holds, in order: an optional receiver ("$self",
// "$cls", "$module", "$type"; not bound, it is the C function's first
// argument), positional parameters ("a", "b=1"), "/" after the
// positional-only ones, "*" or "*args", keyword-only parameters, "**kwargs".
// Defaults are Python literals (None, numbers, texts, tuples).
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/export.h"
#include "runtime/py/pyclass.h"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::rt {

namespace py = pybind11;

class Signature;

// The arguments of one call bound to the parameters of a Signature. Values
// are borrowed (from the caller's argument array or the signature's
// defaults) and live as long as the call.
class BoundArgs {
 public:
  static constexpr std::size_t kMaxParams = 12;
  // The argument of named parameter i (in declaration order, the variadic
  // ones left out): the value given, else its default; never null once the
  // call is bound.
  PyObject *get(std::size_t i) const { return values_[i]; }
  py::handle operator[](std::size_t i) const { return values_[i]; }
  // Whether parameter i was given by the caller (not filled by its default).
  bool given(std::size_t i) const { return given_[i]; }
  // The extra positional arguments (`*args`; an empty tuple when none).
  py::tuple varargs() const { return varargs_ ? py::reinterpret_borrow<py::tuple>(varargs_) : py::tuple(); }
  // The extra keyword arguments (`**kwargs`; a new empty dict when none).
  py::dict varkw() const { return varkw_ ? py::reinterpret_borrow<py::dict>(varkw_) : py::dict(); }
  // Every keyword argument of the call, in the caller's order (a new dict).
  VELMORA_RT_API py::dict all_keywords() const;

 private:
  friend class Signature;
  std::array<PyObject *, kMaxParams> values_{};
  std::array<bool, kMaxParams> given_{};
  py::object varargs_;  // made only when there are extra arguments
  py::object varkw_;
  PyObject *const *args_ = nullptr;
  Py_ssize_t nargs_ = 0;
  PyObject *kwnames_ = nullptr;
};

// One function's parameter list (see above). Construct it with static
// storage: it is read by the PyMethodDef records made from it.
class Signature {
 public:
  enum class Kind { positional_only, positional_or_keyword, keyword_only };
  struct Param {
    std::string name;
    Kind kind;
    bool has_default;
    std::string default_text;  // the literal as written
  };

  // `name` names the function; `params` is the parameter list without the
  // parentheses; `doc` the docstring after the signature line. A malformed
  // list is reported by every call (SystemError), never at load.
  VELMORA_RT_API Signature(const char *name, const char *params, const char *doc);
  Signature(const Signature &) = delete;
  Signature &operator=(const Signature &) = delete;

  const char *name() const { return name_.c_str(); }
  // "name(params)\n--\n\ndoc": the docstring of the function's record.
  const char *doc() const { return doc_.c_str(); }
  // The parameter list as declared, and the docstring after the signature line.
  const std::string &params_text() const { return params_text_; }
  const std::string &summary() const { return summary_; }
  // The named parameters, variadic ones left out.
  const std::vector<Param> &params() const { return params_; }
  std::size_t size() const { return params_.size(); }
  bool has_varargs() const { return !varargs_.empty(); }
  bool has_varkw() const { return !varkw_.empty(); }
  // The names of `*args` and `**kwargs` ("" when absent).
  const std::string &varargs_name() const { return varargs_; }
  const std::string &varkw_name() const { return varkw_; }
  // The fault of a malformed parameter list ("" when well formed).
  const std::string &fault() const { return fault_; }

  // Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call (the
  // receiver is not among them); raises TypeError as a Python function
  // with this parameter list does.
  VELMORA_RT_API BoundArgs bind(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) const;

  // A PyMethodDef record of C function `fn` (any calling convention, cast
  // by VELMORA_FN) with this name and docstring.
  PyMethodDef def(PyCFunction fn, int flags) const {
    return PyMethodDef{name_.c_str(), fn, flags, doc_.c_str()};
  }

 private:
  void parse(const std::string &params);
  void prepare() const;  // interned names and defaults, on the first call
  [[noreturn]] void raise_fault() const;
  [[noreturn]] void raise_too_many(std::size_t given, const BoundArgs &b) const;
  // A keyword the call may not give (no `**kwargs`): an unknown name or a
  // positional-only parameter's.
  [[noreturn]] void raise_unexpected_keyword(PyObject *kwnames, PyObject *key) const;

  std::string name_, doc_;
  std::string params_text_, summary_;
  std::vector<Param> params_;
  std::string varargs_, varkw_;
  std::size_t positional_ = 0;  // positional-only and positional-or-keyword parameters
  std::size_t required_positional_ = 0;
  std::string fault_;
  // owned for the process's lifetime once prepared
  mutable std::vector<PyObject *> interned_, defaults_;
  mutable bool prepared_ = false;
};

namespace detail {

template <class R>
PyObject *bound_result(R &&r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, bool>) {
    return PyBool_FromLong(r ? 1 : 0);
  } else if constexpr (std::is_same_v<T, double>) {
    return PyFloat_FromDouble(r);
  } else {
    static_assert(std::is_base_of_v<py::handle, T>, "a bound function returns a Python object, bool or double");
    return py::object(std::forward<R>(r)).release().ptr();
  }
}

template <class Fn>
struct arity;
template <class R, class... A>
struct arity<R (*)(A...)> {
  static constexpr std::size_t value = sizeof...(A);
};

// SystemError unless S declares `count` named parameters (the C++
// function's own after its leading ones).
VELMORA_RT_API void check_count(const Signature &s, std::size_t count);

template <auto F, class... Lead, std::size_t... I>
PyObject *call_spread(const BoundArgs &a, std::index_sequence<I...>, Lead... lead) {
  if constexpr (std::is_void_v<decltype(F(lead..., a[I]...))>) {
    F(lead..., a[I]...);
    Py_RETURN_NONE;
  } else {
    return bound_result(F(lead..., a[I]...));
  }
}

// F(lead..., a) when F takes the bound arguments whole, else
// F(lead..., a[0], a[1], ...) with every named parameter a py::handle.
template <auto F, const Signature &S, class... Lead>
PyObject *call_bound(const BoundArgs &a, Lead... lead) {
  if constexpr (std::is_invocable_v<decltype(F), Lead..., const BoundArgs &>) {
    if constexpr (std::is_void_v<decltype(F(lead..., a))>) {
      F(lead..., a);
      Py_RETURN_NONE;
    } else {
      return bound_result(F(lead..., a));
    }
  } else {
    constexpr std::size_t n = arity<decltype(F)>::value - sizeof...(Lead);
    check_count(S, n);
    return call_spread<F>(a, std::make_index_sequence<n>{}, lead...);
  }
}

}  // namespace detail

// The METH_FASTCALL | METH_KEYWORDS C function of a method: F(self, ...)
// with the arguments bound by S.
template <auto F, const Signature &S>
PyObject *bound_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return guarded([&]() -> PyObject * { return detail::call_bound<F, S>(S.bind(args, nargs, kwnames), py::handle(self)); });
}

// The same without the receiver: a module function, or a static method
// (which receives its class as the C function's first argument).
template <auto F, const Signature &S>
PyObject *bound_function(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return guarded([&]() -> PyObject * { return detail::call_bound<F, S>(S.bind(args, nargs, kwnames)); });
}

// The PyMethodDef records of the two.
template <auto F, const Signature &S>
PyMethodDef method_def() {
  return S.def(VELMORA_FN((bound_method<F, S>)), METH_FASTCALL | METH_KEYWORDS);
}
template <auto F, const Signature &S>
PyMethodDef function_def() {
  return S.def(VELMORA_FN((bound_function<F, S>)), METH_FASTCALL | METH_KEYWORDS);
}

}  // namespace velmora::rt
