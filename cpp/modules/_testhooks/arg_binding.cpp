// Test hook of the runtime's argument binder: binds a call to any parameter
// list given as text, so the tests can compare it with a `def` of the same
// parameter list, call by call.
#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

#include <deque>
#include <string>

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

// ---- functions written in Python around C functions (rt::python_def) ----

constexpr const char *kSignatureCapsule = "velmora._testhooks.signature";

// The signatures and records of the functions made below: kept for the process.
std::deque<rt::Signature> &kept_signatures() {
  static auto *d = new std::deque<rt::Signature>();
  return *d;
}
std::deque<PyMethodDef> &kept_defs() {
  static auto *d = new std::deque<PyMethodDef>();
  return *d;
}

// The C function inside: its signature (its self, a capsule) binds the call.
PyObject *report_bound(PyObject *capsule, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    auto *sig = static_cast<const rt::Signature *>(PyCapsule_GetPointer(capsule, kSignatureCapsule));
    if (!sig) throw py::error_already_set();
    rt::BoundArgs a = sig->bind(args, nargs, kwnames);
    py::dict values;
    for (std::size_t i = 0; i < sig->size(); ++i) values[py::str(sig->params()[i].name)] = a[i];
    return py::make_tuple(values, a.varargs(), a.varkw()).release().ptr();
  });
}

py::object python_def_of(py::handle params) {
  if (!PyUnicode_Check(params.ptr())) throw py::type_error("params must be str");
  const std::string text = py::str(params).cast<std::string>();
  rt::Signature &sig = kept_signatures().emplace_back("f", text.c_str(), "A function of the test hooks.");
  kept_defs().push_back(sig.def(VELMORA_FN(report_bound), METH_FASTCALL | METH_KEYWORDS));
  py::object capsule = rt::steal(PyCapsule_New(&sig, kSignatureCapsule, nullptr));
  py::str modname("velmora._testhooks");
  py::object c = rt::steal(PyCFunction_NewEx(&kept_defs().back(), capsule.ptr(), modname.ptr()));
  return rt::python_def(c, sig, true, "f", modname);
}
const rt::Signature kPythonDefOf{
    "python_def_of", "params, /",
    "A function `f` written in Python with the parameter list `params` around a C function bound by the same "
    "list (rt::python_def): a call returns (values, extra positional, extra keywords) as the C function got them."};
PyMethodDef kPythonDefOfDef = rt::function_def<python_def_of, kPythonDefOf>();

}  // namespace

void bind_arg_binding(py::module_ &m) {
  rt::add_function(m, &kPythonDefOfDef);
  rt::add_function(m, &kBindArgsDef);
  rt::add_function(m, &kNoopDef);
}

}  // namespace velmora::bind::testhooks
