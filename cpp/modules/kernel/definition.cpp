// The entry of the walk: the module's first statement, the function
// definition and the binding of the call's arguments to its parameters.
#include "attribute_names.h"
#include "method_records.h"
#include "module_state.h"
#include "text_conversion.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "walk_support.h"

#include <vector>

namespace velmora::bind::kernel {
namespace {

py::object visit_nothing(py::handle, py::handle) { return py::none(); }

py::object visit_module(py::handle self, py::handle node) {
  py::object first = rt::attr(node, names().body)[py::int_(0)];
  visit(self, first);
  return py::none();
}

py::object visit_function_def(py::handle self, py::handle node) {
  rt::set_attr(self, names().name, rt::attr(node, names().name));
  visit(self, rt::attr(node, names().args));
  py::object stmts = rt::attr(node, names().body);
  refuse_flow_statements(self, stmts);
  py::tuple body = rt::snapshot(stmts);
  for (py::handle stmt : body) visit(self, stmt);
  return py::none();
}

void append_all(std::vector<py::object> &out, py::handle seq) {
  py::tuple t = rt::snapshot(seq);
  for (py::handle item : t) out.push_back(py::reinterpret_borrow<py::object>(item));
}

// The function definition (in the kernel's tree) whose parameters `args` are.
py::object definition_of(py::handle self, py::handle args) {
  py::object tree = rt::attr(self, names().top_node);
  py::object walk = state().ast_walk(tree);
  for (py::handle node : walk) {
    PyObject *found = PyObject_GetAttr(node.ptr(), names().args);
    if (!found) {
      PyErr_Clear();
      continue;
    }
    Py_DECREF(found);
    if (found == args.ptr() && PyObject_HasAttr(node.ptr(), names().lineno))
      return py::reinterpret_borrow<py::object>(node);
  }
  return py::none();
}

// A call with more positional values than the definition has parameters is
// refused at the definition, as the interpreter refuses such a call.
[[noreturn]] void refuse_extra_positionals(py::handle self, py::handle args, std::size_t nparams,
                                           std::size_t nvalues) {
  py::object def = definition_of(self, args);
  std::string fname = def.is_none() ? std::string("kernel") : utf8(as_text(rt::attr(def, names().name)));
  std::string msg = fname + "() takes " + std::to_string(nparams) + " positional argument" +
                    (nparams == 1 ? "" : "s") + " but " + std::to_string(nvalues) +
                    (nvalues == 1 ? " was" : " were") + " given";
  if (def.is_none()) rt::raise(PyExc_TypeError, msg);
  PyObject *r = PyObject_CallMethodObjArgs(self.ptr(), names()._raise_error, state().parse_error.ptr(),
                                           def.ptr(), from_utf8(msg).ptr(), nullptr);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
  rt::raise(PyExc_TypeError, msg);  // an override of _raise_error that returns
}

py::object visit_arguments(py::handle self, py::handle node) {
  std::vector<py::object> defaults, params;
  append_all(defaults, rt::attr(node, names().defaults));
  append_all(defaults, rt::attr(node, names().kw_defaults));
  append_all(params, rt::attr(node, names().posonlyargs));
  append_all(params, rt::attr(node, names().args));
  append_all(params, rt::attr(node, names().kwonlyargs));

  std::vector<py::object> values;
  py::object func_args = rt::attr(self, names().func_args);
  int has_args = func_args.is_none() ? 0 : PyObject_IsTrue(func_args.ptr());
  if (has_args < 0) throw py::error_already_set();
  if (has_args) append_all(values, func_args);
  if (values.size() > params.size()) refuse_extra_positionals(self, node, params.size(), values.size());
  while (values.size() < params.size()) values.push_back(py::none());

  // A kernel built without keyword arguments has none to offer.
  py::object kwargs = rt::attr(self, names().func_kwargs);

  // From the last parameter to the first; defaults line up from the end.
  const std::size_t np = params.size(), nd = defaults.size();
  for (std::size_t k = 0; k < std::max(np, nd); ++k) {
    if (k >= np) break;  // more defaults than parameters: a hand-made node; nothing to bind them to
    const std::size_t i = np - 1 - k;
    py::object param = params[i];
    py::object dflt = k < nd ? defaults[nd - 1 - k] : py::none();
    py::object type_name = rt::call_method(self, names()._get_annotation_type, param);
    py::object name = rt::attr(param, names().arg);
    py::object value = values[i];
    if (value.is_none() && !kwargs.is_none()) {
      int has = PySequence_Contains(kwargs.ptr(), name.ptr());
      if (has < 0) throw py::error_already_set();
      if (has) value = kwargs[name];
    }
    // A default the walk has no handler for (a negative number, a list) is evaluated, never dropped.
    if (value.is_none() && !dflt.is_none()) value = value_of(self, dflt);
    PyObject *r = PyObject_CallMethodObjArgs(self.ptr(), names()._set_variable_symbol, type_name.ptr(), value.ptr(),
                                             param.ptr(), name.ptr(), nullptr);
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
  }
  return py::none();
}

const rt::Signature kVisitArgSig{"visit_arg", "$self, /, node", "A parameter node alone compiles to nothing."};
const rt::Signature kVisitReturnSig{"visit_Return", "$self, /, node",
                                    "A return statement compiles to nothing (one that statements would run after is refused "
                                    "before the body is compiled)."};
const rt::Signature kVisitFunctionDefSig{"visit_FunctionDef", "$self, /, node",
                                         "Name the kernel after the definition, bind its parameters, walk its body."};
const rt::Signature kVisitArgumentsSig{"visit_arguments", "$self, /, node",
                                       "Bind the call's arguments and the defaults to the parameters and declare "
                                       "them."};
const rt::Signature kVisitModuleSig{"visit_Module", "$self, /, node", "Walk the module's first statement only."};

}  // namespace

PyMethodDef kVisitArg = rt::method_def<visit_nothing, kVisitArgSig>();
PyMethodDef kVisitReturn = rt::method_def<visit_nothing, kVisitReturnSig>();
PyMethodDef kVisitFunctionDef = rt::method_def<visit_function_def, kVisitFunctionDefSig>();
PyMethodDef kVisitArguments = rt::method_def<visit_arguments, kVisitArgumentsSig>();
PyMethodDef kVisitModule = rt::method_def<visit_module, kVisitModuleSig>();

}  // namespace velmora::bind::kernel
