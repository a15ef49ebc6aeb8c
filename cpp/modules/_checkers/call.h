// C entry points of the module: argument binding (the runtime's binder)
// and the translation of the engines' exceptions into Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/checkers/checks.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::checkers {

namespace py = pybind11;

// Binds (args, nargs, kwnames) of a METH_FASTCALL | METH_KEYWORDS call by
// `sig`; `out` receives a borrowed reference for each of its parameters
// (the default of one not given).
void bind_args(const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

// The METH_FASTCALL | METH_KEYWORDS record of `fn` named and documented by `sig`.
PyMethodDef fast_def(const rt::Signature &sig, rt::FastFn fn);

// The engines' index errors as the interpreter's IndexError.
[[noreturn]] void raise_index_error(const char *msg);

// Runs `fn` (returning a py::object) and returns its result as a new
// reference, or null with the Python error set.
template <class Fn>
PyObject *guarded(Fn &&fn) noexcept {
  return rt::guard([&]() -> py::object {
    try {
      return fn();
    } catch (const velmora::checkers::IndexOutOfBounds &) {
      raise_index_error("Index out of bounds");
    } catch (const velmora::checkers::ListIndexError &) {
      raise_index_error("list index out of range");
    }
  });
}

// An int argument as a position: __index__, clamped to 64 bits.
std::int64_t position_arg(PyObject *o);

}  // namespace velmora::bind::checkers
