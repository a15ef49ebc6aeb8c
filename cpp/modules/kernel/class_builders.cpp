/*
 * Turns C method records into the Python-level parts of a class: an `__init__` that is itself a
 * Python function, and properties over C getters and setters. Each helper builds its object first
 * and sets it on the class last, so a failure on the way throws and leaves the class as it was.
 */
#include "class_builders.h"

#include "attribute_names.h"

#include <cstring>
#include <string>

#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::kernel {

void add_python_init(py::handle cls, PyMethodDef *def, const rt::Signature &sig) {
  py::object module = cls.attr("__module__");
  py::object c = rt::steal(PyCFunction_NewEx(def, nullptr, module.ptr()));
  py::str clsname = cls.attr("__qualname__");
  py::object fn = rt::python_def(c, sig, false, std::string(clsname) + ".__init__", module);
  rt::set_attr(cls, names().__init__, fn);
}

void add_property(py::handle cls, const char *name, PyMethodDef *getter, PyMethodDef *setter, py::handle module) {
  py::object fget = rt::make_function(getter, module);
  py::object fset = setter ? rt::make_function(setter, module) : py::none();
  // The record's text may open with a signature: `f($self)\n--\n\nText` keeps `Text`, five
  // characters past the start of the marker.
  const char *doc = getter->ml_doc ? std::strstr(getter->ml_doc, "\n--\n\n") : nullptr;
  py::str pdoc(doc ? doc + 5 : (getter->ml_doc ? getter->ml_doc : ""));
  PyObject *prop = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(),
                                                fset.ptr(), Py_None, pdoc.ptr(), nullptr);
  if (!prop) throw py::error_already_set();
  py::object held = py::reinterpret_steal<py::object>(prop);
  if (PyObject_SetAttrString(cls.ptr(), name, prop) < 0) throw py::error_already_set();
}

}  // namespace velmora::bind::kernel
