// The function library's shared state and the small Python helpers its
// files use: the module namespace (kernel functions look their IR classes,
// the waveform package and the flags up there at call time, as functions
// written in the module would), interned names, calls and attribute access
// that turn a Python error into a C++ exception.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "runtime/helpers.h"
#include "runtime/pyclass.h"

namespace velmora::bind::_functions {

namespace py = pybind11;

struct Names {
  PyObject *_func, *is_runtime, *is_symbol, *on_pre, *on_if, *on_for, *on_assign, *all_func, *__name__, *__code__,
      *args, *keywords, *frame_idx, *max_frame, *register_idx, *register_symbol, *instruction_list, *create_scope,
      *visit, *body, *orelse, *lineno, *line, *kernel, *_raise_error, *DefaultError, *envelope_type, *wave, *fifo_id,
      *pre_load, *trig_source, *start, *stop, *sample, *wf, *co_argcount, *co_kwonlyargcount, *idx,
      *append, *extend, *init_frame, *complex;
};

struct State {
  PyObject *module = nullptr;       // the module (kept for the process)
  PyObject *module_dict = nullptr;  // its namespace
  PyObject *ast_if = nullptr, *ast_keyword = nullptr, *ast_constant = nullptr;
  PyObject *number_abc = nullptr;   // numbers.Number
  PyObject *numpy_zeros = nullptr;
  PyObject *hook_wrapper = nullptr;  // makes the pass-through wrapper of a hook
  PyObject *decorator_holder = nullptr;  // the class of a decorator's bound values
  PyObject *registry = nullptr;          // KernelFunction
  bool loaded = false;                   // the module has registered its own functions
  Names n{};
};

State &st();
void init_state(py::module_ &m);

[[noreturn]] inline void throw_py() { throw py::error_already_set(); }
using rt::steal;
inline py::object borrow(PyObject *o) { return py::reinterpret_borrow<py::object>(o); }

using rt::truth;
// A global of the module by name (NameError when it is unbound), read at call time.
py::object global(PyObject *name);
py::object global(const char *name);
// cls(*args) / cls(*args, kernel=kernel) for an IR class named in the module.
py::object make_ir(const char *cls, std::initializer_list<PyObject *> args, PyObject *kernel = nullptr);
py::object call(PyObject *fn, std::initializer_list<PyObject *> args);
using rt::pyint;
// Extend `target` (the kernel's instruction list) with the items of `items`:
// a plain list grows in one step; anything else through its own `extend`.
void extend_list(PyObject *target, PyObject *items);

}  // namespace velmora::bind::_functions
