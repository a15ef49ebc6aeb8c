// The entry points: the decorator (Kernel.wrap, `kernel` for simulating
// kernels) and the source-text compiler (Kernel.form_kernel).
#include "attribute_names.h"
#include "class_builders.h"
#include "method_records.h"
#include "module_state.h"
#include "parse_cache.h"
#include "tree_handoff.h"
#include "walk_support.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::kernel {
namespace {

// The body of every decorated call: a new kernel of `cls` from the function
// and the call's arguments, parsed; its IR list is returned.
py::object run_wrapped(py::handle cls, py::handle func, py::handle args, py::handle kwargs) {
  rt::CollectorPause pause;
  TreeHandoff handoff;
  py::object k = py::reinterpret_borrow<py::object>(cls)(func, args, kwargs);
  return rt::call_method(k, names().parse);
}

const rt::Signature kRunWrappedSig{"_run_wrapped", "cls, func, args, kwargs, /",
                                   "Build a kernel of `cls` for one call of a decorated function and parse it."};
PyMethodDef kRunWrapped = rt::function_def<run_wrapped, kRunWrappedSig>();

// A Python function (so functools.wraps can give it the kernel function's
// name, module and documentation) that hands every call to _run_wrapped.
constexpr const char *kFactorySource =
    "def _make_wrapper(cls, func):\n"
    "    @wraps(func)\n"
    "    def wrapper(*args, **kwargs):\n"
    "        return _run_wrapped(cls, func, args, kwargs)\n"
    "    return wrapper\n";

py::object wrap(py::handle cls, py::handle func) { return state().wrapper_factory(cls, func); }

// cls(args=args, kwargs=kwargs, src=func_str), parsed.
py::object form_kernel(py::handle cls, py::handle func_str, py::handle args, py::handle kwargs) {
  static PyObject *const keywords = Py_BuildValue("(sss)", "args", "kwargs", "src");
  if (!keywords) {
    if (!PyErr_Occurred()) PyErr_NoMemory();  // made on a first call that failed
    throw py::error_already_set();
  }
  rt::CollectorPause pause;
  TreeHandoff handoff;
  PyObject *values[] = {args.ptr(), kwargs.ptr(), func_str.ptr()};
  py::object k = rt::steal(PyObject_Vectorcall(cls.ptr(), values, 0, keywords));
  rt::call_method(k, names().parse);
  return k;
}

const rt::Signature kWrapSig{"wrap", "$type, /, func",
                             "Decorator: each call of the returned function builds a new kernel of this class from "
                             "`func` and the call's arguments and returns its IR list."};
const rt::Signature kFormKernelSig{"form_kernel", "$type, /, func_str, args=None, kwargs=None",
                                   "A kernel of this class built from the source text `func_str`, already parsed."};

py::object handed_count() { return py::int_(trees_handed()); }

const rt::Signature kHandedSig{"_trees_handed", "",
                               "How many compiles took the syntax tree their kernel's construction parsed instead of "
                               "parsing the same text again."};

// kernel.visit(node) for the kernel function library's hooks (a loop or
// branch body compiled in a scope): the walk's C++ dispatch while `visit` is
// the visitor's own, the kernel's `visit` otherwise.
py::object visit_node(py::handle kernel, py::handle node) { return visit(kernel, node); }

const rt::Signature kVisitNodeSig{"_visit", "kernel, node, /",
                                  "kernel.visit(node), dispatched in C++ while visit is the visitor's own."};
PyMethodDef kVisitNode = rt::function_def<visit_node, kVisitNodeSig>();

py::object recorded_count() { return py::int_(trees_from_records()); }

const rt::Signature kRecordedSig{"_trees_from_records", "",
                                 "How many parses of a text parsed before were made from the record of its first "
                                 "parse instead of running the parser again."};
PyMethodDef kRecorded = rt::function_def<recorded_count, kRecordedSig>();

}  // namespace

PyMethodDef kHanded = rt::function_def<handed_count, kHandedSig>();
PyMethodDef kWrap = rt::method_def<wrap, kWrapSig>();
PyMethodDef kFormKernel = rt::method_def<form_kernel, kFormKernelSig>();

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
  m.attr("_trees_handed") = rt::make_function(&kHanded, m);
  m.attr("_trees_from_records") = rt::make_function(&kRecorded, m);
  m.attr("_visit") = rt::make_function(&kVisitNode, m);
}

}  // namespace velmora::bind::kernel
