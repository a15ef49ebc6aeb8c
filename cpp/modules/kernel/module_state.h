// The objects the kernel module keeps from its load, and the names of its
// namespace as they are bound now.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::kernel {

namespace py = pybind11;

inline constexpr const char *kModuleName = "velmora.orvix.kernel";

// Objects the module keeps from its load (leaked: never destroyed after the
// interpreter shuts down).
struct State {
  py::object namespace_;    // the module's __dict__
  py::object ast_constant;  // ast.Constant
  py::object ast_walk;      // ast.walk
  py::object parse_error;   // KernelParseError
  py::object kernel_cls;    // Kernel
  py::object scope_cls;     // ScopeKernel
  py::object simulation_cls;  // SimulationKernel
  py::object mixin_cls;       // SimulateMixin
  py::object wrapper_factory;  // makes the decorator's wrapper (functools.wraps)
};
State &state();

// A name of the module namespace as it is bound now (NameError when unbound).
py::object global(const char *name);
py::object global(PyObject *name);

}  // namespace velmora::bind::kernel
