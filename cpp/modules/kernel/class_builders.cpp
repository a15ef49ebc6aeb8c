#include "class_builders.h"

#include "attribute_names.h"

#include <cstring>
#include <string>

#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::kernel {

void add_init(py::handle cls, PyMethodDef *def, const char *params, const char *call) {
  PyObject *d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::object c = py::reinterpret_steal<py::object>(d);
  py::str clsname = cls.attr("__qualname__");
  const char *doc = def->ml_doc ? std::strstr(def->ml_doc, "\n--\n\n") : nullptr;
  py::object fn = rt::python_def(c, "__init__", params, call, false, std::string(clsname) + ".__init__",
                                 cls.attr("__module__"), doc ? doc + 5 : def->ml_doc);
  rt::set_attr(cls, names().__init__, fn);
}

void add_property(py::handle cls, const char *name, PyMethodDef *getter, PyMethodDef *setter, py::handle module) {
  py::object fget = rt::make_function(getter, module);
  py::object fset = setter ? rt::make_function(setter, module) : py::none();
  const char *doc = getter->ml_doc ? std::strstr(getter->ml_doc, "\n--\n\n") : nullptr;
  py::str pdoc(doc ? doc + 5 : (getter->ml_doc ? getter->ml_doc : ""));
  PyObject *prop = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyProperty_Type), fget.ptr(),
                                                fset.ptr(), Py_None, pdoc.ptr(), nullptr);
  if (!prop) throw py::error_already_set();
  py::object held = py::reinterpret_steal<py::object>(prop);
  if (PyObject_SetAttrString(cls.ptr(), name, prop) < 0) throw py::error_already_set();
}

}  // namespace velmora::bind::kernel
