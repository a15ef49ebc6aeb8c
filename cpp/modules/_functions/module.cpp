// velmora.orvix._functions: the kernel function library. Loading it binds
// the names kernel source and annotations use, the optional waveform
// package, the type names, the registry class KernelFunction, and registers
// the thirty kernel functions and attaches the four hooks, in that order.
#include "functions.h"
#include "registry.h"
#include "runtime/py/helpers.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::_functions {

namespace {

const char *const kAll[] = {
    "KernelFunction", "Frame", "Envelope", "Int", "Var", "set_judge", "Reg", "ArbWave", "receive", "send",
    "init_arbwave", "play_arb", "wait_for_trigger", "wait_for_trigger_with_source", "ins_envelope", "init_frame",
    "evlp_gaussian", "evlp_square", "evlp_cospulse", "inc_phase", "inc_frequency", "loop", "reset_frame",
    "play_wave", "wait", "capture", "ever_triggered", "init_trigger_conf", "trigger", "TrgConf", "count_start",
    "count_stop", "load", "load_protocol", "load_crcheck", "load_8ch", "capture_count", "storage_0"};

// The type names with their bounds (nullptr: none), in the order they are made.
const char *const kTypeNames[][2] = {{"Frame", "IRFrame"}, {"Reg", nullptr},
                                     {"Envelope", "IREnvelope"}, {"ArbWave", "IRArbWaveform"},
                                     {"Placeholder", "IRBase"}, {"TrgConf", "IRTriggerConfigure"},
                                     {"Var", nullptr}, {"Int", nullptr}, {"Uint", nullptr},
                                     {"Float", nullptr}, {"T", nullptr}};

void import_namespace(py::module_ &m) {
  m.attr("ast") = py::module_::import("ast");
  m.attr("numbers") = py::module_::import("numbers");
  m.attr("wraps") = py::module_::import("functools").attr("wraps");
  py::module_ typing = py::module_::import("typing");
  for (const char *n : {"TYPE_CHECKING", "TypeVar", "Union", "List", "Dict", "Iterable", "Any", "Tuple"})
    m.attr(n) = typing.attr(n);
  m.attr("np") = py::module_::import("numpy");
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  for (auto name : ir.attr("__all__")) m.attr(name) = ir.attr(name);
}

void make_type_names(py::module_ &m) {
  py::object type_var = m.attr("TypeVar");
  for (const auto &t : kTypeNames) {
    py::str name(t[0]);
    if (t[1])
      m.attr(name) = type_var(name, py::arg("bound") = m.attr(t[1]));
    else
      m.attr(name) = type_var(name);
  }
}

void make_error_class(py::module_ &m) {
  py::dict ns;
  ns["__module__"] = py::str("velmora.orvix._functions");
  ns["__qualname__"] = py::str("FunctionParseError");
  ns["__doc__"] = py::str("Error of the function library; nothing raises it.");
  m.attr("FunctionParseError") =
      rt::steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "sOO", "FunctionParseError",
                                  py::make_tuple(py::handle(PyExc_Exception)).ptr(), ns.ptr()));
}

// Registers fn with wrap (is_runtime given explicitly when `explicit_flag`).
py::object add(py::module_ &m, py::object &registry, const FnSpec &spec, bool explicit_flag = false) {
  py::object fn = make_function(spec);
  py::object decorator = explicit_flag ? registry.attr("wrap")(py::arg("is_runtime") = false) : registry.attr("wrap")();
  py::object entry = decorator(fn);
  m.attr(spec.name) = entry;
  return entry;
}

void add_hook(py::module_ &m, py::object &entry, const char *proxy, const FnSpec &spec) {
  m.attr(spec.name) = entry.attr(proxy)(make_function(spec));
}

void register_functions(py::module_ &m, py::object registry) {
  py::object entry = add(m, registry, spec_init_frame(), true);
  add_hook(m, entry, "proxy_pre", spec_pre_init_frame());
  add(m, registry, spec_ins_envelope());
  add(m, registry, spec_init_arbwave());
  add(m, registry, spec_evlp_gaussian());
  add(m, registry, spec_evlp_cospulse());
  add(m, registry, spec_evlp_square());
  add(m, registry, spec_reset_frame());
  add(m, registry, spec_wait_for_trigger());
  add(m, registry, spec_wait_for_trigger_with_source());
  add(m, registry, spec_inc_phase());
  add(m, registry, spec_inc_frequency());
  add(m, registry, spec_play_wave());
  add(m, registry, spec_play_arb());
  add(m, registry, spec_wait());
  entry = add(m, registry, spec_capture());
  add_hook(m, entry, "proxy_assign", spec_assign_capture());
  add(m, registry, spec_set_judge());
  add(m, registry, spec_send());
  add(m, registry, spec_receive());
  entry = add(m, registry, spec_ever_triggered());
  add_hook(m, entry, "proxy_if", spec_with_if_ever_triggered());
  entry = add(m, registry, spec_loop());
  add_hook(m, entry, "proxy_for", spec_with_for_loop());
  add(m, registry, spec_init_trigger_conf(), true);
  add(m, registry, spec_trigger());
  add(m, registry, spec_capture_count());
  add(m, registry, spec_storage_0());
  add(m, registry, spec_count_start());
  add(m, registry, spec_count_stop());
  add(m, registry, spec_load());
  add(m, registry, spec_load_protocol());
  add(m, registry, spec_load_crcheck());
  add(m, registry, spec_load_8ch());
}

}  // namespace

}  // namespace velmora::bind::_functions

PYBIND11_MODULE(_functions, m) {
  using namespace velmora::bind::_functions;
  m.doc() = "The kernel function library: the KernelFunction registry and the built-in functions of the ov namespace.";
  init_state(m);
  import_namespace(m);
  velmora::rt::import_waveforms(m);
  py::list all;
  for (const char *n : kAll) all.append(n);
  m.attr("__all__") = all;
  make_type_names(m);
  make_error_class(m);
  py::object registry = build_registry(m);
  register_functions(m, registry);
  st().loaded = true;
}
