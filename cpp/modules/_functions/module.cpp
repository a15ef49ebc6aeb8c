// velmora.orvix._functions: the kernel function library. Loading it binds
// the names kernel source and annotations use, the optional waveform
// package, the type names, the registry class KernelFunction, and registers
// the thirty kernel functions and attaches the four hooks, in that order.
#include <array>
#include <cstddef>
#include <iterator>

#include "core/class_records.h"
#include "functions.h"
#include "registry.h"
#include "runtime/py/helpers.h"
#include "runtime/py/register_number.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::_functions {

namespace {

// The module's __all__: every name by the place its record gives it
// (function_table.def).
struct Export {
  int place;
  const char *name;
};
constexpr Export kExports[] = {
#define VELMORA_KERNEL_FUNCTION(name, export, wrap) {export, #name},
#define VELMORA_FUNCTIONS_EXPORT(name, export) {export, #name},
#include "function_table.def"
};
constexpr std::size_t kExportCount = std::size(kExports);
static_assert(records::places_sound(kExports) && records::placed_count(kExports) == kExportCount,
              "function_table.def: the __all__ places are not 0 .. n-1, once each");
constexpr std::array<const char *, kExportCount> kAll = [] {
  std::array<const char *, kExportCount> out{};
  for (const Export &e : kExports) out[static_cast<std::size_t>(e.place)] = e.name;
  return out;
}();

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

// Registers the functions and attaches the hooks in the order of their
// records (function_table.def).
void register_functions(py::module_ &m, py::object registry) {
  constexpr bool plain = false, not_runtime = true;
  py::object entry;
#define VELMORA_KERNEL_FUNCTION(name, export, wrap) entry = add(m, registry, spec_##name(), wrap);
#define VELMORA_KERNEL_HOOK(name, proxy, hook) add_hook(m, entry, #proxy, spec_##hook());
#include "function_table.def"
  (void)plain, (void)not_runtime;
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
  m.attr("_RegisterNumber") = py::reinterpret_borrow<py::object>(velmora::rt::register_number_type());
  py::object registry = build_registry(m);
  register_functions(m, registry);
  st().loaded = true;
}
