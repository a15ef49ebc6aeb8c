// C entry points of the module: argument binding as the interpreter binds a
// Python function's parameters, and the translation of C++ exceptions into
// Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::bind::checkers {

namespace py = pybind11;

// Binds (args, nargs, kwnames) of a METH_FASTCALL | METH_KEYWORDS call to
// the parameters `names` (positional or keyword); the first `required` have
// no default. `out` receives borrowed references, null for a missing
// optional one. Raises the interpreter's TypeError texts.
void bind_args(const char *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               std::initializer_list<const char *> names, std::size_t required, PyObject **out);

// The pending C++ exception as a Python error (used by guarded).
void restore_exception() noexcept;

// Runs `fn` and returns its result as a new reference; a C++ exception
// becomes the matching Python exception and the result is null.
template <class Fn>
PyObject *guarded(Fn &&fn) noexcept {
  try {
    py::object r = fn();
    return r.release().ptr();
  } catch (...) {
    restore_exception();
    return nullptr;
  }
}

// An int argument as a position: __index__, clamped to 64 bits.
std::int64_t position_arg(PyObject *o);

}  // namespace velmora::bind::checkers
