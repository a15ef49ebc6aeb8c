// The class of a declared register's number (register_number.h).
#include "runtime/py/register_number.h"

#include <string>

#include "runtime/py/helpers.h"

namespace velmora::rt {

// Calls `type` with int as the only base on first use and keeps the result in a function-local
// static, so callers share one borrowed pointer; if the build throws, the next call tries again.
PyObject *register_number_type() {
  static PyObject *const type = [] {
    py::dict ns;
    ns["__module__"] = py::str("velmora.orvix._functions");
    ns["__qualname__"] = py::str("_RegisterNumber");
    ns["__doc__"] = py::str(
        "The number of a declared register (ov.Reg), as the kernel's symbol table holds it; `name` is the "
        "register's name.");
    PyObject *bases = PyTuple_Pack(1, reinterpret_cast<PyObject *>(&PyLong_Type));
    if (!bases) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(bases);
    PyObject *made = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "sOO", "_RegisterNumber",
                                           bases, ns.ptr());
    if (!made) throw py::error_already_set();
    return made;  // kept for the life of the process
  }();
  return type;
}

// Calls the class as int(number) would be called, then stores the name in the instance dict, which
// exists because the class namespace declares no `__slots__`.
py::object register_number(py::handle number, py::handle name) {
  static PyObject *const k_name = key("name");
  py::object made = steal(PyObject_CallOneArg(register_number_type(), number.ptr()));
  if (PyObject_SetAttr(made.ptr(), k_name, name.ptr()) < 0) throw py::error_already_set();
  return made;
}

// Compares type pointers, so a plain int or a subclass instance gives false; the first call may
// build the class and so can throw.
bool is_register_number(PyObject *x) {
  return reinterpret_cast<PyObject *>(Py_TYPE(x)) == register_number_type();
}

std::string register_name(PyObject *x) {
  static PyObject *const k_name = key("name");
  py::object hold = py::reinterpret_borrow<py::object>(x);
  PyObject *name = PyObject_GetAttr(x, k_name);
  if (!name) {
    // Errors outside Exception, such as KeyboardInterrupt, go on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return "?";
  }
  py::object held = py::reinterpret_steal<py::object>(name);
  if (!PyUnicode_Check(name)) return "?";
  Py_ssize_t size = 0;
  const char *text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  // Copied while `held` still owns the buffer.
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace velmora::rt
