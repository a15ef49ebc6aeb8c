// The brisq module's classes are plain Python classes made at load time;
// their methods are C functions bound as method descriptors, so they show
// their signatures and qualified names like the methods of built-in types.
#pragma once

#include "py_calls.h"

namespace velmora::bind::brisq {

// ---- class building ----
py::object make_class(const char *name, py::tuple bases, const char *doc);
void add_methods(PyObject *cls, PyMethodDef *defs);          // null-name terminated
void add_classmethods(PyObject *cls, PyMethodDef *defs);     // null-name terminated
void add_getsets(PyObject *cls, PyGetSetDef *defs);          // null-name terminated

template <class F>
constexpr PyCFunction cfunc(F f) {
  return VELMORA_FN(f);
}
// The flags of a method whose arguments the runtime's binder binds.
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;


}  // namespace velmora::bind::brisq
