// What the run-time loop and branch hooks do with the kernel that compiles
// them: child scopes, statements compiled in them, counters carried back,
// and the kernel's own error report.
#pragma once

#include "module_state.h"
#include "python_calls.h"

namespace velmora::bind::_functions {

// kernel.create_scope()
py::object new_scope(PyObject *kernel);
// The statements of a body (node.body / node.orelse) as a tuple taken once,
// so compiling them cannot change which statements are compiled.
py::object statements(PyObject *node, PyObject *field);
// scope.visit(statement)
void compile_in(PyObject *scope, PyObject *statement);
// A new list of the items of scope.instruction_list.
py::object compiled(PyObject *scope);
// Raise the frame and register counters of `to` to those of `from` where
// `from` has handed out more numbers: a number handed out in a scope is never
// handed out again by the kernel that made it.
void carry_counters(PyObject *from, PyObject *to);
// The number of run-time loops whose bodies hold the statements that `kernel`
// compiles: the mark of the nearest loop-body scope among the kernel and its
// makers (following `parent`), 0 when there is none.
long long loop_depth(PyObject *kernel);
// Marks `scope` as a loop body `depth` run-time loops deep; the scopes made
// inside it (for branches as for loops) find the mark through `parent`.
void mark_loop_body(PyObject *scope, long long depth);
// kernel._raise_error(kernel.DefaultError, node, msg); raises in every case.
[[noreturn]] void kernel_error(PyObject *kernel, PyObject *node, const char *msg);
[[noreturn]] void kernel_error(PyObject *kernel, PyObject *node, PyObject *msg);

}  // namespace velmora::bind::_functions
