// Python functions written around C functions (pyclass.h, python_def): the
// interpreter binds their arguments, so they show, bind and report argument
// errors as functions written in Python do. The function's parameter list is
// its rt::Signature's, the one declaration the C function is bound by too.
#include <pybind11/pybind11.h>

#include <string>

#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"

namespace velmora::rt {

namespace {

// The parameters of `sig` passed on as a call's arguments: the positional
// ones by position, `*args`, the keyword-only ones by name, `**kwargs`.
std::string passed_on(const Signature &sig) {
  std::string out;
  auto add = [&out](const std::string &item) { out += (out.empty() ? "" : ", ") + item; };
  std::size_t i = 0;
  for (; i < sig.size() && sig.params()[i].kind != Signature::Kind::keyword_only; ++i) add(sig.params()[i].name);
  if (sig.has_varargs()) add("*" + sig.varargs_name());
  for (; i < sig.size(); ++i) add(sig.params()[i].name + "=" + sig.params()[i].name);
  if (sig.has_varkw()) add("**" + sig.varkw_name());
  return out;
}

}  // namespace

py::object python_def(py::handle c, const Signature &sig, bool returns, const std::string &qualname,
                      py::handle module_name) {
  if (!sig.fault().empty() || sig.params_text().rfind('$', 0) == 0) {
    PyErr_Format(PyExc_SystemError, "%s(): no parameter list for a Python function: %s", sig.name(),
                 sig.fault().empty() ? "it names a receiver" : sig.fault().c_str());
    throw py::error_already_set();
  }
  py::dict ns;
  ns["_c"] = c;
  ns["__builtins__"] = py::module_::import("builtins");
  ns["__name__"] = module_name;
  std::string src = std::string("def ") + sig.name() + "(" + sig.params_text() + "):\n    " +
                    (returns ? "return " : "") + "_c(" + passed_on(sig) + ")\n";
  PyObject *r = PyRun_String(src.c_str(), Py_file_input, ns.ptr(), ns.ptr());
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
  py::object fn = ns[sig.name()];
  fn.attr("__qualname__") = py::str(qualname);
  fn.attr("__module__") = module_name;
  fn.attr("__doc__") = py::str(sig.summary());
  return fn;
}

}  // namespace velmora::rt
