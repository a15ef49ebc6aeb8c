// The registry class KernelFunction: one entry per kernel function, with the
// class-level mapping `all_func`, registration by `wrap`, name look-up for
// the kernel front end and the pre/if/for/assign hooks.
#pragma once

#include "module_state.h"
#include "python_calls.h"

namespace velmora::bind::_functions {

// Makes KernelFunction, sets it on the module and returns it.
py::object build_registry(py::module_ &m);

}  // namespace velmora::bind::_functions
