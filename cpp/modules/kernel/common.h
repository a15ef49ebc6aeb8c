// Shared pieces of the kernel module: the objects it keeps from its load, the
// calls it makes through an object (so a subclass's override takes part) and
// the PyMethodDef records of the methods every file defines.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "runtime/helpers.h"
#include "runtime/pymethod.h"

namespace velmora::bind::kernel {

namespace py = pybind11;

inline constexpr const char *kModuleName = "velmora.orvix.kernel";

// Objects the module keeps from its load (leaked: never destroyed after the
// interpreter shuts down).
struct State {
  py::object namespace_;    // the module's __dict__
  py::object ast_parse;     // ast.parse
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

// An interned name for a C string, made once per string literal (kept by the
// literal's address; the text is compared, so any C string is safe).
PyObject *name_of(const char *literal);

// Attribute and method access through the object (interned names).
inline py::object get(py::handle obj, const char *name) {
  PyObject *r = PyObject_GetAttr(obj.ptr(), name_of(name));
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
inline void set(py::handle obj, const char *name, py::handle value) {
  if (PyObject_SetAttr(obj.ptr(), name_of(name), value.ptr()) < 0) throw py::error_already_set();
}
inline py::object call0(py::handle obj, const char *name) {
  PyObject *r = PyObject_CallMethodNoArgs(obj.ptr(), name_of(name));
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
inline py::object call1(py::handle obj, const char *name, py::handle arg) {
  PyObject *r = PyObject_CallMethodOneArg(obj.ptr(), name_of(name), arg.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
// A name of the module namespace as it is bound now (NameError when unbound).
py::object global(const char *name);
py::object global(PyObject *name);
// format(value, ""), as a formatted string literal inserts a value.
py::str as_text(py::handle value);
// A tuple snapshot of a sequence (user code cannot change what is walked).
inline py::tuple snapshot(py::handle seq) {
  PyObject *t = PySequence_Tuple(seq.ptr());
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(t);
}
// The UTF-8 bytes of a str, lone surrogates included; and back.
std::string utf8(py::handle text);
py::str from_utf8(const std::string &bytes);
// Raises the object an error class returned, as the interpreter's `raise`
// does (an exception class is called without arguments first).
[[noreturn]] void raise_object(py::handle exc);

// The source text of a function as inspect.getsource gives it (source_cache.cpp).
py::object function_source(py::handle func);

// ---- method records (each file defines its own) ----
// lifecycle.cpp
extern PyMethodDef kKernelInit, kClear, kParse, kShow, kCall, kRepr, kRemoveTabs;
// error_report.cpp
extern PyMethodDef kGetLineSource, kRaiseError, kWithError, kNodeLine;
// definition.cpp
extern PyMethodDef kVisitArg, kVisitReturn, kVisitFunctionDef, kVisitArguments, kVisitModule;
// entry_points.cpp
extern PyMethodDef kWrap, kFormKernel;
// scopes.cpp
extern PyMethodDef kCreateScope, kNoSimulator, kNoSimulatorClass;

// Class builders (classes.cpp, scopes.cpp, entry_points.cpp)
void build_classes(py::module_ &m);
void build_scope_classes(py::module_ &m, py::handle kernel_cls);
py::object build_mixin(py::module_ &m);
void build_entry_points(py::module_ &m);

// A Python function `def __init__(<params>): _c(<call>)` installed as cls's
// __init__, so inspect reads its signature (with defaults) on every
// interpreter.
void add_init(py::handle cls, PyMethodDef *def, const char *params, const char *call);
// A property of cls whose getter (and setter, when given) are C functions.
void add_property(py::handle cls, const char *name, PyMethodDef *getter, PyMethodDef *setter, py::handle module);

}  // namespace velmora::bind::kernel

