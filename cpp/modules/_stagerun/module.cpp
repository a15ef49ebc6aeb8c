// velmora.orvix._stagerun: the pass runner. IRPass and its base are plain
// Python classes made here at load time; `stagerun(kernel)` is
// IRPass.with_kernel. Loading the module imports only copy and typing: the
// pass modules are reached through the kernel's pass_params, and the
// waveform-memory translator's module only when a run takes that route.
#include <pybind11/pybind11.h>

#include "route_switch.h"
#include "runner.h"
#include "runtime/py/pyclass.h"

namespace py = pybind11;

namespace velmora::bind::_stagerun {
namespace {

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

// One argument `kernel`, by position or by name.
PyObject *read_kernel(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs == 1 && nk == 0) return args[0];
  if (nargs == 0 && nk == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "kernel") == 0)
    return args[0];
  PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument, kernel (%zd given)", fname, nargs + nk);
  throw py::error_already_set();
}

PyObject *init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *kernel = read_kernel("__init__", args, nargs, kwnames);
    if (PyObject_SetAttrString(self, "kernel", kernel) < 0) throw py::error_already_set();
    Py_RETURN_NONE;
  });
}

PyObject *with_kernel(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    PyObject *kernel = read_kernel("with_kernel", args, nargs, kwnames);
    PyObject *pass = PyObject_CallOneArg(cls, kernel);
    if (!pass) return nullptr;
    PyObject *r = PyObject_CallMethod(pass, "run", nullptr);
    Py_DECREF(pass);
    return r;
  });
}

PyObject *run(PyObject *self, PyObject *) {
  return rt::guarded([&]() -> PyObject * {
    py::object kernel = py::reinterpret_steal<py::object>(PyObject_GetAttrString(self, "kernel"));
    if (!kernel) throw py::error_already_set();
    return run_passes(kernel).release().ptr();
  });
}

PyMethodDef kInit = {"__init__", VELMORA_FN(init), kFlags, "__init__($self, kernel)\n--\n\nA pass run over `kernel`."};
PyMethodDef kWithKernel = {
    "with_kernel", VELMORA_FN(with_kernel), kFlags,
    "with_kernel($type, kernel)\n--\n\n"
    "Run the kernel's rules, checkers, optimisers and translator; return (data table, program text)."};
PyMethodDef kRun = {"run", VELMORA_FN(run), METH_NOARGS,
                    "run($self, /)\n--\n\n"
                    "Run the four stages over the kernel; return the translator's (data table, program text)."};

// Private switch of the tests that compare the two routes of the rules.
PyObject *set_route(PyObject *, PyObject *on) {
  return rt::guarded([&]() -> PyObject * {
    const int t = PyObject_IsTrue(on);
    if (t < 0) return nullptr;
    set_program_route(t == 1);
    Py_RETURN_NONE;
  });
}

PyObject *route_taken(PyObject *, PyObject *) {
  return rt::guarded([&]() -> PyObject * {
    switch (last_route()) {
      case Route::program: return PyUnicode_FromString("program");
      case Route::calls: return PyUnicode_FromString("calls");
      case Route::none: break;
    }
    Py_RETURN_NONE;
  });
}

PyMethodDef kSetRoute = {"_set_program_route", VELMORA_FN(set_route), METH_O,
                         "_set_program_route(on, /)\n--\n\n"
                         "Let the rules run on the program held by the run when they can (True, the default), or "
                         "always one call at a time (False)."};
PyMethodDef kRouteTaken = {"_last_route", VELMORA_FN(route_taken), METH_NOARGS,
                           "_last_route()\n--\n\n"
                           "The route the last run's rules took: 'program', 'calls', or None before any run."};

void build(py::module_ &m) {
  m.attr("copy") = py::module_::import("copy");
  py::module_ typing = py::module_::import("typing");
  m.attr("typing") = typing;
  m.attr("T") = typing.attr("TypeVar")("T");
  const char *modname = "velmora.orvix._stagerun";
  py::object base = rt::make_class(modname, "IRPassBase",
                                   py::make_tuple(py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type))),
                                   "Root of the pass runners; it has no fields and no operations.");
  py::object pass = rt::make_class(modname, "IRPass", py::make_tuple(base),
                                   "The pass runner of one kernel: run() applies its rules, checkers, "
                                   "optimisers and translator.");
  rt::add_init(pass, &kInit);
  rt::add_classmethod(pass, &kWithKernel);
  rt::add_method(pass, &kRun);
  m.attr("IRPassBase") = base;
  m.attr("IRPass") = pass;
  m.attr("stagerun") = pass.attr("with_kernel");
  m.attr("_set_program_route") = rt::make_function(&kSetRoute, m);
  m.attr("_last_route") = rt::make_function(&kRouteTaken, m);
  m.attr("__all__") = py::make_tuple("IRPassBase", "IRPass", "stagerun");
}

}  // namespace
}  // namespace velmora::bind::_stagerun

PYBIND11_MODULE(_stagerun, m) {
  m.doc() = "The pass runner: stagerun(kernel) turns a parsed kernel into its data table and program text.";
  velmora::bind::_stagerun::build(m);
}
