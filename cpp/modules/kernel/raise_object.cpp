/*
 * Turns a Python object into the pending Python error and throws it as a C++ exception: an
 * instance goes as it is, a class is called first, and anything else ends in a TypeError.
 */
#include "raise_object.h"

#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

void raise_object(py::handle exc) {
  if (PyExceptionInstance_Check(exc.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
  }
  if (PyExceptionClass_Check(exc.ptr())) {
    PyObject *inst = PyObject_CallNoArgs(exc.ptr());
    if (!inst) throw py::error_already_set();
    // Owns the new instance while the throws below unwind; PyErr_SetObject takes references of its
    // own.
    py::object held = py::reinterpret_steal<py::object>(inst);
    if (!PyExceptionInstance_Check(inst)) {
      PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %.200s",
                   exc.ptr(), Py_TYPE(inst)->tp_name);
      throw py::error_already_set();
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(inst)), inst);
    throw py::error_already_set();
  }
  rt::raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

}  // namespace velmora::bind::kernel
