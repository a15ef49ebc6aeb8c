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
// The statement is `kernel_statement`'s, else the kernel's `node_line(item)`. A
// kernel without `_raise_error` or `top_node` (or whose `_raise_error`
// returns) gets "kernel line N: msg"; an item without a line, the message alone.
[[noreturn]] VELMORA_RT_API void refuse_at_kernel_line(PyObject *kernel, PyObject *item, PyObject *error_type,
                                                      const std::string &msg);

// The kernel line of an instruction: its `line` when that is a positive
// integer, else the line the front end noted for an instruction it took from
// a tuple a call gave (`_kernel_line`, the instruction's `line` left as it
// was), else its `line` as it is (none when it has none).
VELMORA_RT_API pybind11::object kernel_line_of(PyObject *item);

// The statement of the kernel body at the kernel line of `item`
// (`kernel_line_of`): the innermost statement that begins on that line, nested
// bodies included (a loop's, an arm's, an `else`), the first in source order;
// a null object when the item has no line or no statement begins on it. The
// one look-up of a statement by line: the checkers' findings (the kernel's
// `node_line`), the passes' refusals and the late conversions all use it.
VELMORA_RT_API pybind11::object kernel_statement(PyObject *kernel, PyObject *item);

// An error raised while a pass read or wrote `item` (a value the kernel gave
// that is converted only then: a wait of "100ns", a channel given as 1),
// raised again in the kernel's report at the item's statement: the same
// class, its text after the report's header, the original as its cause.
// The kernel is the item's own `kernel`, else (when that is none) `kernel`
// (which may be null). The error goes on unchanged when it
// is no Exception, is already a kernel report, the item has no kernel line
// whose statement the kernel's body holds, or its class is not made from one
// text.
[[noreturn]] VELMORA_RT_API void rethrow_at_kernel_line(PyObject *kernel, PyObject *item,
                                                       pybind11::error_already_set &e);

}  // namespace velmora::rt
