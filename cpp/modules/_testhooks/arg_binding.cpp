// Test hook of the runtime's argument binder: binds a call to any parameter
// list given as text, so the tests can compare it with a `def` of the same
// parameter list, call by call.
#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

const rt::Signature kBindArgs{
    "bind_args", "params, /, *args, **kwargs",
    "(values, given, extra positional, extra keywords) of a call bound to the parameter list `params` (in the "
    "interpreter's form, of a function named f): each parameter's value, default included, and the names the "
    "call gave."};

PyObject *bind_args(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    rt::BoundArgs own = kBindArgs.bind(args, nargs, kwnames);
    if (!PyUnicode_Check(own.get(0))) throw py::type_error("params must be str");
    const rt::Signature sig("f", py::str(own[0]).cast<std::string>().c_str(), nullptr);
    rt::BoundArgs a = sig.bind(args + 1, nargs - 1, kwnames);
    py::dict values;
    py::list given;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      py::str name(sig.params()[i].name);
      values[name] = a[i];
      if (a.given(i)) given.append(name);
    }
    return py::make_tuple(values, py::tuple(given), a.varargs(), a.varkw()).release().ptr();
  });
}

PyMethodDef kBindArgsDef = kBindArgs.def(VELMORA_FN(bind_args), METH_FASTCALL | METH_KEYWORDS);

// An empty function bound by the binder, for the benchmark of the binding
// alone.
py::object noop(py::handle a, py::handle) { return py::reinterpret_borrow<py::object>(a); }
const rt::Signature kNoop{"bound_noop", "a, b=None", "a, bound by the argument binder (a benchmark's yardstick)."};
PyMethodDef kNoopDef = rt::function_def<noop, kNoop>();

}  // namespace

void bind_arg_binding(py::module_ &m) {
  rt::add_function(m, &kBindArgsDef);
  rt::add_function(m, &kNoopDef);
}

}  // namespace velmora::bind::testhooks
