// What the module's C functions share around the engines: the engines'
// exceptions as the interpreter's, and positions read from arguments. The
// functions themselves are bound by the runtime's argument binder
// (rt::function_def / rt::method_def, arg_binder.h).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/checkers/checks.h"
#include "runtime/py/arg_binder.h"

namespace velmora::bind::checkers {

namespace py = pybind11;

// The engines' index errors as the interpreter's IndexError.
[[noreturn]] void raise_index_error(const char *msg);

// fn() (returning a py::object), the engines' index errors raised as
// IndexError.
template <class Fn>
py::object engine_errors(Fn &&fn) {
  try {
    return fn();
  } catch (const velmora::checkers::IndexOutOfBounds &) {
    raise_index_error("Index out of bounds");
  } catch (const velmora::checkers::ListIndexError &) {
    raise_index_error("list index out of range");
  }
}

// An int argument as a position: __index__, clamped to 64 bits.
std::int64_t position_arg(PyObject *o);

}  // namespace velmora::bind::checkers
