// velmora.orvix._stagerun: the pass runner. IRPass and its base are plain
// Python classes made here at load time; `stagerun(kernel)` is
// IRPass.with_kernel. Loading the module imports only copy and typing: the
// pass modules are reached through the kernel's pass_params, and the
// waveform-memory translator's module only when a run takes that route.
#include <pybind11/pybind11.h>

#include "runner.h"
#include "runtime/pyclass.h"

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
  m.attr("__all__") = py::make_tuple("IRPassBase", "IRPass", "stagerun");
}

}  // namespace
}  // namespace velmora::bind::_stagerun

PYBIND11_MODULE(_stagerun, m) {
  m.doc() = "The pass runner: stagerun(kernel) turns a parsed kernel into its data table and program text.";
  velmora::bind::_stagerun::build(m);
}
