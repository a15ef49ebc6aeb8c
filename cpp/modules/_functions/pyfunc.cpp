#include "pyfunc.h"

#include <deque>
#include <string>

namespace velmora::bind::_functions {

namespace {
// PyMethodDef records must outlive their functions: kept for the process.
std::deque<PyMethodDef> &defs() {
  static auto *d = new std::deque<PyMethodDef>();
  return *d;
}
std::deque<std::string> &def_names() {
  static auto *d = new std::deque<std::string>();
  return *d;
}
}  // namespace

py::object make_function(const FnSpec &spec) {
  State &s = st();
  def_names().push_back(std::string("_") + spec.name + "_body");
  defs().push_back(PyMethodDef{def_names().back().c_str(),
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spec.body)), METH_FASTCALL,
                               nullptr});
  py::str modname = getattr(s.module, s.n.__name__);
  py::object body = steal(PyCFunction_NewEx(&defs().back(), nullptr, modname.ptr()));

  std::string src = "def _make(_c):\n    def ";
  src += spec.name;
  src += "(";
  src += spec.params;
  src += ")";
  if (spec.returns) {
    src += " -> ";
    src += spec.returns;
  }
  src += ":\n        return _c(";
  src += spec.forward;
  src += ")\n    return ";
  src += spec.name;
  src += "\n";
  py::dict local;
  py::object r = steal(PyRun_String(src.c_str(), Py_file_input, s.module_dict, local.ptr()));
  py::object fn = call(py::object(local["_make"]).ptr(), {body.ptr()});
  fn.attr("__qualname__") = py::str(spec.name);
  fn.attr("__doc__") = py::str(spec.doc);
  return fn;
}

}  // namespace velmora::bind::_functions
