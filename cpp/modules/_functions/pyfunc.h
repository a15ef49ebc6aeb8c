// Kernel functions and hooks as Python function objects whose work is C++.
//
// Each is a small function made at load time from its signature text, with
// its annotations and defaults evaluated in the module namespace, whose body
// hands its parameters to a C function. So the interpreter binds arguments
// and words its own argument errors, `__code__` reports the parameter counts,
// `inspect.signature` and `help()` show the signature, and `__module__` is
// this module's.
#pragma once

#include "module_state.h"
#include "python_calls.h"

namespace velmora::bind::_functions {

// The C body of one function: its parameters in order, by position (a star
// parameter arrives spread out).
using Body = PyObject *(*)(PyObject *self, PyObject *const *args, Py_ssize_t nargs);

struct FnSpec {
  const char *name;
  const char *params;     // parameter list as written in a `def`, annotations and defaults included
  const char *forward;    // how the body passes them on, e.g. "freq, phase, idx" or "*args"
  const char *returns;    // return annotation as written, or nullptr
  const char *doc;        // one-line docstring
  Body body;
};

// A new Python function for `spec`.
py::object make_function(const FnSpec &spec);

}  // namespace velmora::bind::_functions
