// The simulator module's binding basics: the namespaces it uses, the
// runtime's exception wrapper, and owned references from the interpreter's
// results. Every Python reference a C++ object holds is owned and visited by
// the garbage collector; no borrowed item, length or buffer is kept across a
// call that can run Python code.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include "runtime/py/helpers.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"

namespace velmora::simulator {}

namespace velmora::bind::simulator {

namespace py = pybind11;
namespace sim = velmora::simulator;

// Every C function the interpreter calls runs its body through these: any C++
// exception becomes the pending Python exception.
using rt::guarded;
using rt::guarded_status;
using rt::steal;

using rt::borrow;
using rt::throw_py;

// The interpreter's heap-type housekeeping shared by the module's types.
inline void dealloc_heap(PyObject *self) {
  PyTypeObject *tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace velmora::bind::simulator
