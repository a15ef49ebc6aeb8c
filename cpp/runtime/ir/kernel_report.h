// A refusal of a value a kernel gave, in the kernel's own report: the
// kernel's `_raise_error` (called through the object) at the statement of
// the instruction's `line` ("in kernel NAME, line N, "statement":" and the
// message). Used by the passes that refuse a value before assembly.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "runtime/py/export.h"

namespace velmora::rt {

// Raises `error_type` with the report of `msg` at the kernel line of `item`.
// The statement is the innermost one of the kernel body that begins on that
// line (nested bodies included), else the kernel's `node_line(item)`. A
// kernel without `_raise_error` or `top_node` (or whose `_raise_error`
// returns) gets "kernel line N: msg"; an item without a line, the message alone.
[[noreturn]] VELMORA_RT_API void refuse_at_kernel_line(PyObject *kernel, PyObject *item, PyObject *error_type,
                                                      const std::string &msg);

}  // namespace velmora::rt
