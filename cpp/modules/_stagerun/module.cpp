// velmora.orvix._stagerun: the pass runner. IRPass and its base are plain
// Python classes made here at load time; `stagerun(kernel)` is
// IRPass.with_kernel. Loading the module imports only copy and typing: the
// pass modules are reached through the kernel's pass_params, and the
// waveform-memory translator's module only when a run takes that route.
#include <pybind11/pybind11.h>

#include "route_switch.h"
#include "runner.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"

namespace py = pybind11;

namespace velmora::bind::_stagerun {
namespace {

void init(py::handle self, py::handle kernel) { rt::set_attr(self, rt::key("kernel"), kernel); }

py::object with_kernel(py::handle cls, py::handle kernel) {
  py::object pass = rt::steal(PyObject_CallOneArg(cls.ptr(), kernel.ptr()));
  return rt::call_method(pass, rt::key("run"));
}

py::object run(py::handle self) { return run_passes(rt::attr(self, rt::key("kernel"))); }

// Private switch of the tests that compare the two routes of the rules.
void set_route(py::handle on) { set_program_route(rt::truth(on)); }

// How far the last run carried its program: "program" when every stage ran
// on it, "calls" when none did (the rules one call at a time), else the
// names of the stages that did, in order; None before the rules.
py::object route_taken() {
  const RouteNote &note = last_note();
  if (!note.noted) return py::none();
  const std::size_t n = note.on_program;
  if (n == 0) return py::str("calls");
  if (n >= rt::kStageCount) return py::str("program");
  py::tuple names(n);
  for (std::size_t i = 0; i < n; ++i) names[i] = py::str(rt::stage_name(static_cast<rt::Stage>(i)));
  return names;
}

// How many filler objects the last run's program made, or None.
py::object made_taken() {
  const std::ptrdiff_t n = last_note().made;
  if (n < 0) return py::none();
  return py::int_(n);
}

const rt::Signature kInitSig{"__init__", "$self, kernel", "A pass run over `kernel`."};
const rt::Signature kWithKernelSig{
    "with_kernel", "$type, kernel",
    "Run the kernel's rules, checkers, optimisers and translator; return (data table, program text)."};
const rt::Signature kRunSig{"run", "$self, /",
                            "Run the four stages over the kernel; return the translator's (data table, program text)."};
const rt::Signature kSetRouteSig{"_set_program_route", "on, /",
                                 "Let the passes run on the program held by the run when they can (True, the "
                                 "default), or always one call at a time on lists (False)."};
const rt::Signature kRouteTakenSig{
    "_last_route", "",
    "How far the last run carried its program: 'program' (every stage on it), 'calls' (none), a tuple of the "
    "stages that ran on it, in order, or None when the run stopped before the rules."};

PyMethodDef kInit = rt::method_def<init, kInitSig>();
PyMethodDef kWithKernel = rt::method_def<with_kernel, kWithKernelSig>();
PyMethodDef kRun = rt::method_def<run, kRunSig>();
const rt::Signature kMadeSig{"_last_filler_made", "",
                             "How many of the filler instructions the last run held as records were made into "
                             "objects by its end; None when its rules did not run on the program or it failed."};
PyMethodDef kMade = rt::function_def<made_taken, kMadeSig>();
PyMethodDef kSetRoute = rt::function_def<set_route, kSetRouteSig>();
PyMethodDef kRouteTaken = rt::function_def<route_taken, kRouteTakenSig>();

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
  m.attr("_last_filler_made") = rt::make_function(&kMade, m);
  m.attr("__all__") = py::make_tuple("IRPassBase", "IRPass", "stagerun");
}

}  // namespace
}  // namespace velmora::bind::_stagerun

PYBIND11_MODULE(_stagerun, m) {
  m.doc() = "The pass runner: stagerun(kernel) turns a parsed kernel into its data table and program text.";
  velmora::bind::_stagerun::build(m);
}
