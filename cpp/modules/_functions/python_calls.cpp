/*
 * Calls Python objects with C++ argument lists and extends lists; make_ir finds its class through
 * global, so init_state must run first.
 */
#include "python_calls.h"

#include <vector>

#include "module_state.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::_functions {

py::object call(PyObject *fn, std::initializer_list<PyObject *> args) {
  std::vector<PyObject *> v(args);
  return rt::steal(PyObject_Vectorcall(fn, v.data(), v.size(), nullptr));
}

py::object make_ir(const char *cls, std::initializer_list<PyObject *> args, PyObject *kernel) {
  py::object type = global(cls);
  if (!kernel) return rt::steal(PyObject_Vectorcall(type.ptr(), const_cast<PyObject **>(args.begin()), args.size(), nullptr));
  std::vector<PyObject *> v(args);
  v.push_back(kernel);
  // Keyword values follow the positional ones: two arguments plus kernel make three values, of
  // which v.size() - 1 = 2 are positional.
  py::object names = rt::steal(PyTuple_Pack(1, st().n.kernel));
  return rt::steal(PyObject_Vectorcall(type.ptr(), v.data(), v.size() - 1, names.ptr()));
}

void extend_list(PyObject *target, PyObject *items) {
  if (PyList_CheckExact(target)) {
    // Copying first finishes any code that iterating items runs before the end of target is read.
    py::object snapshot = rt::steal(PySequence_List(items));
    Py_ssize_t end = PyList_GET_SIZE(target);
    if (PyList_SetSlice(target, end, end, snapshot.ptr()) < 0) throw py::error_already_set();
    return;
  }
  rt::steal(PyObject_CallMethodOneArg(target, st().n.extend, items));
}

}  // namespace velmora::bind::_functions
