// The entry points: the decorator (Kernel.wrap, `kernel` for simulating
// kernels) and the source-text compiler (Kernel.form_kernel).
#include "attribute_names.h"
#include "class_builders.h"
#include "method_records.h"
#include "module_state.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {
namespace {

// The body of every decorated call: a new kernel of `cls` from the function
// and the call's arguments, parsed; its IR list is returned.
PyObject *run_wrapped(PyObject *, PyObject *const *a, Py_ssize_t n) {
  return rt::guard([&]() -> py::object {
    if (n != 4) rt::raise(PyExc_TypeError, "_run_wrapped takes cls, func, args and kwargs");
    rt::CollectorPause pause;
    py::object k = py::reinterpret_borrow<py::object>(a[0])(py::handle(a[1]), py::handle(a[2]), py::handle(a[3]));
    return rt::call_method(k, names().parse);
  });
}

PyMethodDef kRunWrapped = {"_run_wrapped", VELMORA_FN(run_wrapped), METH_FASTCALL,
                           "_run_wrapped(cls, func, args, kwargs, /)\n--\n\n"
                           "Build a kernel of `cls` for one call of a decorated function and parse it."};

// A Python function (so functools.wraps can give it the kernel function's
// name, module and documentation) that hands every call to _run_wrapped.
constexpr const char *kFactorySource =
    "def _make_wrapper(cls, func):\n"
    "    @wraps(func)\n"
    "    def wrapper(*args, **kwargs):\n"
    "        return _run_wrapped(cls, func, args, kwargs)\n"
    "    return wrapper\n";

PyObject *wrap(PyObject *cls, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("wrap", {"func"}, 1, a, n, kw);
    return state().wrapper_factory(py::handle(cls), ca[0]);
  });
}

PyObject *form_kernel(PyObject *cls, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
  return rt::guard([&]() -> py::object {
    rt::CallArgs ca("form_kernel", {"func_str", "args", "kwargs"}, 1, a, n, kw);
    auto arg = [&](std::size_t i) { return ca.get(i) ? ca[i] : py::handle(Py_None); };
    rt::CollectorPause pause;
    py::object k = py::reinterpret_borrow<py::object>(cls)(py::arg("args") = arg(1), py::arg("kwargs") = arg(2),
                                                           py::arg("src") = ca[0]);
    rt::call_method(k, names().parse);
    return k;
  });
}

}  // namespace

PyMethodDef kWrap = {"wrap", VELMORA_FN(wrap), VELMORA_FASTCALL,
                     "wrap($type, /, func)\n--\n\n"
                     "Decorator: each call of the returned function builds a new kernel of this class from "
                     "`func` and the call's arguments and returns its IR list."};
PyMethodDef kFormKernel = {"form_kernel", VELMORA_FN(form_kernel), VELMORA_FASTCALL,
                           "form_kernel($type, /, func_str, args=None, kwargs=None)\n--\n\n"
                           "A kernel of this class built from the source text `func_str`, already parsed."};

void build_entry_points(py::module_ &m) {
  py::dict ns;
  ns["__builtins__"] = py::module_::import("builtins");
  ns["__name__"] = py::str(kModuleName);
  ns["wraps"] = py::module_::import("functools").attr("wraps");
  ns["_run_wrapped"] = rt::make_function(&kRunWrapped, m);
  PyObject *r = PyRun_String(kFactorySource, Py_file_input, ns.ptr(), ns.ptr());
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
  state().wrapper_factory = ns["_make_wrapper"];
  m.attr("kernel") = state().simulation_cls.attr("wrap");
  m.attr("form_kernel") = state().kernel_cls.attr("form_kernel");
}

}  // namespace velmora::bind::kernel
