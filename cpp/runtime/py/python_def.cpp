// Python functions written around C functions (pyclass.h, python_def): the
// interpreter binds their arguments, so they show, bind and report argument
// errors as functions written in Python do.
#include <pybind11/pybind11.h>

#include <string>

#include "runtime/py/pyclass.h"

namespace velmora::rt {

py::object python_def(py::handle c, const std::string &name, const std::string &params, const std::string &call,
                      bool returns, const std::string &qualname, py::handle module_name, const char *doc) {
  py::dict ns;
  ns["_c"] = c;
  ns["__builtins__"] = py::module_::import("builtins");
  ns["__name__"] = module_name;
  std::string src = "def " + name + "(" + params + "):\n    " + (returns ? "return " : "") + "_c(" + call + ")\n";
  PyObject *r = PyRun_String(src.c_str(), Py_file_input, ns.ptr(), ns.ptr());
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
  py::object fn = ns[name.c_str()];
  fn.attr("__qualname__") = py::str(qualname);
  fn.attr("__module__") = module_name;
  fn.attr("__doc__") = py::str(doc ? doc : "");
  return fn;
}

}  // namespace velmora::rt
