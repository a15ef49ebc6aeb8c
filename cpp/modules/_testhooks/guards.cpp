// Test hook of the runtime's one exception wrapper (rt::guarded and
// rt::guarded_status): throws a chosen C++ exception inside it, so a test can
// see which Python exception each kind becomes and that the process goes on.
// A plain C function, not a binding library's, whose own translation would
// hide the wrapper's.
#include <pybind11/pybind11.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

// Throws the exception named `kind` with message `message`.
[[noreturn]] void throw_kind(const char *kind, const char *message) {
  if (!std::strcmp(kind, "bad_alloc")) throw std::bad_alloc();
  if (!std::strcmp(kind, "length_error")) throw std::length_error(message);
  if (!std::strcmp(kind, "out_of_range")) throw std::out_of_range(message);
  if (!std::strcmp(kind, "overflow_error")) throw std::overflow_error(message);
  if (!std::strcmp(kind, "runtime_error")) throw std::runtime_error(message);
  if (!std::strcmp(kind, "value_error")) throw py::value_error(message);
  if (!std::strcmp(kind, "python")) {
    PyErr_SetString(PyExc_LookupError, message);
    throw py::error_already_set();
  }
  if (!std::strcmp(kind, "int")) throw 7;  // not a std::exception
  if (!std::strcmp(kind, "huge_vector")) {  // a real allocation request past any memory
    std::vector<double> v;
    v.reserve(v.max_size());
  }
  throw std::invalid_argument(std::string("unknown kind ") + kind);
}

const rt::Signature kThrowInGuard{
    "throw_in_guard", "kind, message, status, /",
    "Throws the C++ exception `kind` inside the runtime's exception wrapper (its int-slot form when `status`); the "
    "Python exception it becomes is raised."};

// Bound by hand, outside the wrapper under test: the binder's own calls run
// inside rt::guarded.
PyObject *throw_in_guard(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  std::string kind, message;
  bool status = false;
  PyObject *bound = rt::guarded([&]() -> PyObject * {
    rt::BoundArgs a = kThrowInGuard.bind(args, nargs, kwnames);
    for (std::size_t i : {0, 1})
      if (!PyUnicode_Check(a.get(i))) throw py::type_error("throw_in_guard() kind and message must be str");
    kind = a[0].cast<std::string>();
    message = a[1].cast<std::string>();
    status = rt::truth(a[2]);
    return Py_None;  // only tested against null
  });
  if (!bound) return nullptr;
  if (status) {
    if (rt::guarded_status([&] { throw_kind(kind.c_str(), message.c_str()); }) < 0) return nullptr;
    Py_RETURN_NONE;
  }
  return rt::guarded([&]() -> PyObject * { throw_kind(kind.c_str(), message.c_str()); });
}

PyMethodDef throw_in_guard_def = kThrowInGuard.def(VELMORA_FN(throw_in_guard), METH_FASTCALL | METH_KEYWORDS);

}  // namespace

void bind_guards(py::module_ &m) { rt::add_function(m, &throw_in_guard_def); }

}  // namespace velmora::bind::testhooks
