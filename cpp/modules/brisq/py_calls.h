// How the brisq module calls into Python: references, errors, the method
// wrapper, argument binding, calls, type tests and texts (each call may run
// user code).
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/py/arg_binder.h"
#include "runtime/py/gc_pause.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::brisq {

namespace py = pybind11;
namespace rt = velmora::rt;

// ---- wrappers ----
using rt::steal;
using rt::borrow;
using rt::throw_py;
[[noreturn]] void raise(PyObject *type, const std::string &msg);
// raise type(msg) with msg given as a Python str (any characters)
[[noreturn]] void raise_obj(PyObject *type, PyObject *msg);

// Run a method body: C++ exceptions become the pending Python exception
// (the runtime's one conversion, runtime/py/pyclass.h).
template <class F>
PyObject *guarded(F &&f) noexcept {
  return rt::guarded([&]() -> PyObject * { return f().release().ptr(); });
}
using rt::guarded_status;  // for setters: 0, or -1 with the Python error set

// The cyclic garbage collector paused while a compilation makes its many
// records (restored on the way out, errors included).
using GcPause = rt::CollectorPause;

// Binds a METH_FASTCALL | METH_KEYWORDS call by `sig` (the runtime's
// binder): each `out` receives the borrowed argument of the parameter in its
// place, the default of one not given.
template <class... Out>
void bind_args(const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Out... out) {
  rt::detail::check_count(sig, sizeof...(out));
  const rt::BoundArgs bound = sig.bind(args, nargs, kwnames);
  std::size_t i = 0;
  ((*out = bound.get(i++)), ...);
}

// ---- attributes, calls, type tests (each may run user code) ----
using rt::call_method;
py::object call(PyObject *callable, PyObject *a);
bool is_instance(PyObject *o, PyObject *cls_or_tuple);
using rt::truth;
std::string utf8(PyObject *str_obj);
py::object str_of(PyObject *o);  // str(o)
// text joined from pieces, each a C string or a Python object's str()
py::object concat(std::initializer_list<py::object> parts);
py::object text(const char *utf8_text);
using rt::pyint;
void list_append(PyObject *list, PyObject *item);  // list.append through the object when not a list


}  // namespace velmora::bind::brisq
