// C entry points of the module: argument binding (the runtime's CallArgs)
// and the translation of the engines' exceptions into Python exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>

#include "core/checkers/checks.h"
#include "runtime/pymethod.h"

namespace velmora::bind::checkers {

namespace py = pybind11;

// Binds (args, nargs, kwnames) of a METH_FASTCALL | METH_KEYWORDS call to
// the parameters `names`; the first `required` have no default. `out`
// receives borrowed references, null for a missing optional one.
void bind_args(const char *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               std::initializer_list<const char *> names, std::size_t required, PyObject **out);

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
