// velmora.orvix._ir: the IR model and instruction set.
#include "ir_module.h"
#include "runtime/settings.h"

namespace velmora::ir {

void bind_categories(py::module_ &m);
void bind_frame(py::module_ &m);
void bind_data(py::module_ &m);
void bind_io_channel_mapping(py::module_ &m);
void register_instructions_a(py::module_ &m);
void register_instructions_b(py::module_ &m);

namespace {

const char *const kExports[] = {
    "AssemblyError", "GenTagMixin", "IRBase", "PreIR", "orv_config", "UnfixIR", "IRFrameRst", "IRWaitTrig", "FixIR",
    "OverlapIR", "HalfPreIR", "FakeIR", "ReconstitutionIR", "IRFrame", "IREnvelope", "IRNop", "IRDelay", "IRProt",
    "IRPth", "IRMov", "IRJmov", "IRNsw", "IRNlw", "IRPlaceholder", "IRTimingPlaceholder", "IRPlaycImm",
    "IRJumpImmTiming", "IRPlayImm", "IRCapture", "IRWait", "IRFrameAdd", "IRAdd", "IRPlayDDRImm", "IRArbWaveform",
    "LoadDDRIR", "IRWaitDDR", "IRLoadDDRImm", "SimulationIR", "IRLoadEvent", "IRJumpEvent", "IRClearEvent",
    "IRNativeLoop", "IRJumpImmNormal", "JumpImmIR", "IRWaitPoints", "IRStop", "IOChannelMapping",
    "IRTriggerConfigure", "IRTrigger", "IRStartCount", "IRStopCount", "IRCtrd", "IRCtrdprotocol", "IRCrCheck",
    "IRCtrd8ch", "IRMov2Debug", "IRJumpConditionalNeq", "IRWaveform", "IRFreqlist", "IRDemodule"};

// Module attributes in the order the module creates them.
const char *const kOrder[] = {
    "math", "uuid", "abc", "ceil", "Union", "List", "Tuple", "Dict", "TYPE_CHECKING", "IntFlag", "np", "__all__",
    "global_config", "orv_config", "AssemblyError", "GenTagMixin", "IOChannelMapping", "IRBase", "PreIR", "UnfixIR",
    "FixIR", "LoadDDRIR", "OverlapIR", "HalfPreIR", "FakeIR", "SimulationIR", "ReconstitutionIR", "JumpImmIR",
    "IRFrame", "IRArbWaveform", "IREnvelope", "IRNop", "IRStop", "IRProt", "IRPth", "IRDemodule", "IRWaveform",
    "IRFreqlist", "IRWaitTrig", "IRJumpImmTiming", "IRTimingPlaceholder", "IRJumpConditional", "IRJumpInside",
    "IRLoadDDRImm", "IRPlayDDRImm", "IRPlayImm", "IRPlaycImm", "IRCapture", "IRWait", "IRWaitPoints", "IRDelay",
    "IRFrameAdd", "IRFrameRst", "IRAdd", "IRMov", "IRNsw", "IRNlw", "IRJmov", "IRWaitDDR", "IRLoadEvent",
    "IRClearEvent", "IRJumpEvent", "IRNativeLoop", "IRPlaceholder", "IRJumpImmNormal", "IRTriggerConfigure",
    "IRTrigger", "IRStartCount", "IRStopCount", "IRCtrd", "IRCtrdprotocol", "IRCrCheck", "IRCtrd8ch", "IRMov2Debug",
    "IRJumpConditionalNeq"};

// Put the listed names in the order above, after the module's own dunder
// names and before anything else (private hooks).
void reorder(py::module_ &m) {
  PyObject *d = PyModule_GetDict(m.ptr());  // borrowed
  py::list rest;
  py::dict keep;
  for (auto item : py::reinterpret_borrow<py::dict>(d)) {
    std::string k = py::str(item.first);
    if (k.rfind("__", 0) == 0 && k != "__all__") continue;
    keep[item.first] = item.second;
  }
  for (auto item : keep) PyDict_DelItem(d, item.first.ptr());
  for (const char *name : kOrder) {
    py::str k(name);
    if (keep.contains(k)) {
      PyDict_SetItem(d, k.ptr(), keep[k].ptr());
      PyDict_DelItem(keep.ptr(), k.ptr());
    }
  }
  for (auto item : keep) PyDict_SetItem(d, item.first.ptr(), item.second.ptr());
}

}  // namespace

}  // namespace velmora::ir

PYBIND11_MODULE(_ir, m) {
  using namespace velmora::ir;
  m.doc() = "velmora IR model: IR base class, structural categories, data definitions and instructions";

  py::module_ math = py::module_::import("math");
  py::module_ typing = py::module_::import("typing");
  m.attr("math") = math;
  m.attr("uuid") = py::module_::import("uuid");
  m.attr("abc") = py::module_::import("abc");
  m.attr("ceil") = math.attr("ceil");
  for (const char *n : {"Union", "List", "Tuple", "Dict", "TYPE_CHECKING"}) m.attr(n) = typing.attr(n);
  m.attr("IntFlag") = py::module_::import("enum").attr("IntFlag");
  py::module_ np = py::module_::import("numpy");
  m.attr("np") = np;
  Shared &sh = shared();
  sh.numpy = np.inc_ref().ptr();
  sh.ir_module = m.ptr();  // the module lives as long as the interpreter

  py::list all;
  for (const char *n : kExports) all.append(n);
  m.attr("__all__") = all;

  py::dict config = velmora::rt::instrument_settings(np);
  config["IRWait_overhead"] = 5;
  m.attr("global_config") = config;
  sh.global_config = config.inc_ref().ptr();

  m.def(
      "orv_config",
      [](py::object name, py::object value) {
        if (PyDict_SetItem(shared().global_config, name.ptr(), value.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("name"), py::arg("value"), "Store value in global_config under the key name.");

  PyObject *err = PyErr_NewExceptionWithDoc("velmora.orvix._ir.AssemblyError",
                                            "IR content or a command cannot be turned into text or words.",
                                            PyExc_RuntimeError, nullptr);
  if (!err) throw py::error_already_set();
  m.attr("AssemblyError") = py::reinterpret_steal<py::object>(err);
  sh.assembly_error = err;

  m.def("_reconstruct", &reconstruct, py::arg("cls"),
        "A new object of an IR class with no field set, for pickle and copy.deepcopy.");

  bind_categories(m);
  bind_frame(m);
  bind_data(m);
  bind_io_channel_mapping(m);
  register_instructions_a(m);
  register_instructions_b(m);
  reorder(m);
}
