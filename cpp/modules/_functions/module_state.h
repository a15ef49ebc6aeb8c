// The function library's kept state: the module and its namespace (kernel
// functions look their IR classes, the waveform package and the flags up
// there at call time, as functions written in the module would), the
// objects kept from its load and the names it reads, interned once.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::_functions {

namespace py = pybind11;

struct Names {
  PyObject *_func, *is_runtime, *is_symbol, *on_pre, *on_if, *on_for, *on_assign, *all_func, *__name__, *__code__,
      *args, *keywords, *frame_idx, *max_frame, *register_idx, *register_symbol, *instruction_list, *create_scope,
      *visit, *body, *orelse, *lineno, *line, *kernel, *_raise_error, *DefaultError, *envelope_type, *wave, *fifo_id,
      *pre_load, *trig_source, *start, *stop, *sample, *wf, *co_argcount, *co_kwonlyargcount, *idx,
      *append, *extend, *init_frame, *complex, *__module__, *__qualname__, *__doc__, *__wrapped__,
      *get_func, *__reduce_ex__, *gaussian, *cosPulse, *square;
};

struct State {
  PyObject *module = nullptr;       // the module (kept for the process)
  PyObject *module_dict = nullptr;  // its namespace
  PyObject *ast_if = nullptr, *ast_keyword = nullptr, *ast_constant = nullptr;
  PyObject *number_abc = nullptr;   // numbers.Number
  PyObject *numpy_zeros = nullptr;
  PyObject *numpy_ndarray = nullptr;  // numpy.ndarray
  PyObject *numpy_bool = nullptr;     // numpy.bool_
  PyObject *hook_wrapper = nullptr;  // makes the pass-through wrapper of a hook
  PyObject *decorator_holder = nullptr;  // the class of a decorator's bound values
  PyObject *registry = nullptr;          // KernelFunction
  bool loaded = false;                   // the module has registered its own functions
  Names n{};
};

State &st();
void init_state(py::module_ &m);

// A global of the module by name (NameError when it is unbound), read at call time.
py::object global(PyObject *name);
py::object global(const char *name);

}  // namespace velmora::bind::_functions
