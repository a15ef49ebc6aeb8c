// velmora.compiler.cmdforge: the command-queue assembler.
#include <pybind11/pybind11.h>

#include "common.h"
#include "runtime/settings.h"

namespace velmora::bind::cmdforge {
namespace {

PyObject *intern(const char *s) {
  PyObject *o = PyUnicode_InternFromString(s);
  if (!o) throw_py();
  return o;  // kept for the life of the process
}

void make_names() {
  Names &n = st().n;
#define VELMORA_NAME(x) n.x = intern(#x)
  VELMORA_NAME(tag);
  VELMORA_NAME(freq);
  VELMORA_NAME(phase);
  VELMORA_NAME(frame);
  VELMORA_NAME(frame_idx);
  VELMORA_NAME(type);
  VELMORA_NAME(type2head);
  VELMORA_NAME(reg);
  VELMORA_NAME(value);
  VELMORA_NAME(width);
  VELMORA_NAME(envelop);
  VELMORA_NAME(envelop_slice);
  VELMORA_NAME(amp);
  VELMORA_NAME(attach_freq);
  VELMORA_NAME(attach_phase);
  VELMORA_NAME(target);
  VELMORA_NAME(ins_idx);
  VELMORA_NAME(mask);
  VELMORA_NAME(probe_delay);
  VELMORA_NAME(ch_flag);
  VELMORA_NAME(delay);
  VELMORA_NAME(all);
  VELMORA_NAME(ad);
  VELMORA_NAME(da);
  VELMORA_NAME(overhead);
  VELMORA_NAME(start);
  VELMORA_NAME(stop);
  VELMORA_NAME(sample);
  VELMORA_NAME(Waveform);
  VELMORA_NAME(HAS_WAVEFORM);
  VELMORA_NAME(wf);
  VELMORA_NAME(global_config);
  VELMORA_NAME(_check_attr);
  VELMORA_NAME(_pack_cmd);
  VELMORA_NAME(list2bytes);
  VELMORA_NAME(lower);
  VELMORA_NAME(OUTSrate);
  VELMORA_NAME(play_zero_step);
  VELMORA_NAME(capture_step);
  VELMORA_NAME(max_capture_width);
  VELMORA_NAME(envelope_dtype);
  VELMORA_NAME(envelope_step);
  VELMORA_NAME(envelope_quant);
  VELMORA_NAME(envelope_cache);
  VELMORA_NAME(envelope_head);
  VELMORA_NAME(ch_map);
  VELMORA_NAME(ad_delay);
  VELMORA_NAME(da_delay);
  VELMORA_NAME(capture_count);
  VELMORA_NAME(capture_points);
  VELMORA_NAME(drive2probe);
  VELMORA_NAME(raw_cmdq);
  VELMORA_NAME(probe_cmdq);
  VELMORA_NAME(drive_cmdq);
  VELMORA_NAME(envelop_cache);
  VELMORA_NAME(frame_symbol);
  VELMORA_NAME(envelop_symbol);
  VELMORA_NAME(drive_symbol);
  VELMORA_NAME(probe_symbol);
  VELMORA_NAME(_clear_drive_cache);
  VELMORA_NAME(extract_envelop);
  VELMORA_NAME(extract_frame);
  VELMORA_NAME(divide_cmd);
  VELMORA_NAME(_link_wave);
  VELMORA_NAME(_optimize_probe_q);
  VELMORA_NAME(_optimize_drive_q);
  VELMORA_NAME(_link_jump);
  VELMORA_NAME(generate_tag);
#undef VELMORA_NAME
}

py::object plain_class(const char *name, py::tuple bases) {
  py::dict ns;
  ns["__module__"] = "velmora.compiler.cmdforge";
  ns["__qualname__"] = name;
  py::object type_ = borrow(reinterpret_cast<PyObject *>(&PyType_Type));
  return type_(name, bases, ns);
}

template <class F, class... Extra>
void method(py::object cls, const char *name, F &&f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
}

void make_qnumber(py::module_ &m) {
  py::object cls = plain_class("QNumber", py::tuple(0));
  cls.attr("__doc__") = "A mutable number box: delays that records follow by reference.";
  const Names &n = st().n;
  // pybind11 treats a function named __init__ as its own constructor; this
  // is a plain Python class, so the function gets another name.
  cls.attr("__init__") = py::cpp_function([](py::handle self) { setattr(self.ptr(), st().n.value, st().zero); },
                                          py::name("init"), py::is_method(cls));
  method(cls, "__int__", [](py::handle self) { return steal(PyNumber_Long(getattr(self.ptr(), st().n.value).ptr())); });
  method(cls, "__float__",
         [](py::handle self) { return steal(PyNumber_Float(getattr(self.ptr(), st().n.value).ptr())); });
  method(cls, "__str__", [](py::handle self) { return steal(PyObject_Str(getattr(self.ptr(), st().n.value).ptr())); });
  method(cls, "__bool__", [](py::handle self) {
    int t = PyObject_IsTrue(getattr(self.ptr(), st().n.value).ptr());
    if (t < 0) throw_py();
    return t == 1;
  });
  method(cls, "__repr__", [](py::handle self) {
    return type_name(self.ptr()) + "(" + to_utf8(steal(PyObject_Str(getattr(self.ptr(), st().n.value).ptr())).ptr()) +
           ")";
  });
  (void)n;
  st().qnumber = cls.inc_ref().ptr();
  m.attr("QNumber") = cls;
}

void make_gentag(py::module_ &m) {
  py::object cls = plain_class("GenTagMixin", py::tuple(0));
  cls.attr("__doc__") = "Mixin whose generate_tag gives a fresh instruction tag on every read.";
  py::object prop = borrow(reinterpret_cast<PyObject *>(&PyProperty_Type));
  cls.attr("generate_tag") = prop(py::cpp_function([](py::handle) { return fresh_tag(); }, py::name("generate_tag")));
  st().gentag = cls.inc_ref().ptr();
  m.attr("GenTagMixin") = cls;
}


}  // namespace
}  // namespace velmora::bind::cmdforge

PYBIND11_MODULE(cmdforge, m) {
  using namespace velmora::bind::cmdforge;
  namespace py = pybind11;
  State &s = st();
  m.doc() = "Command-queue assembler: drive and probe command words and envelope memory images.";
  s.module = m.ptr();
  s.module_dict = PyModule_GetDict(m.ptr());
  make_names();
  s.zero = PyLong_FromLong(0);
  s.empty_tuple = PyTuple_New(0);

  // 1. standard modules and numpy
  py::module_ np = py::module_::import("numpy");
  s.np = np.inc_ref().ptr();
  s.np_ndarray = py::object(np.attr("ndarray")).release().ptr();
  s.np_int16 = py::object(np.attr("int16")).release().ptr();
  s.struct_error = py::object(py::module_::import("struct").attr("error")).release().ptr();
  s.copy_copy = py::object(py::module_::import("copy").attr("copy")).release().ptr();
  s.builtin_round = py::object(py::module_::import("builtins").attr("round")).release().ptr();
  py::module_::import("dataclasses");

  // 2. the optional waveform package
  try {
    py::module_ wf = py::module_::import("waveforms");
    m.attr("wf") = wf;
    m.attr("HAS_WAVEFORM") = true;
  } catch (py::error_already_set &e) {
    if (!e.matches(PyExc_ImportError)) throw;
    m.attr("HAS_WAVEFORM") = false;
  }

  // 3. export list, settings, functions and classes
  py::list all;
  for (const char *name :
       {"AssemblyError", "GenTagMixin", "Assembler", "KVXCommand", "orv_config", "QInsWait", "QInsWaitTrig", "QInsEnd",
        "QInsFrame", "QInsEnvelop", "QInsJumpWithJudge", "QInsJump", "QInsJumpWithReg", "QInsCapture", "QInsMov",
        "QInsIncPhase", "QInsPlayZero", "QInsPlayWave", "QInsResetF"})
    all.append(name);
  m.attr("__all__") = all;
  m.attr("global_config") = rt::instrument_settings(np);

  PyObject *err = PyErr_NewExceptionWithDoc("velmora.compiler.cmdforge.AssemblyError",
                                            "A command or its queue cannot be turned into words.",
                                            PyExc_RuntimeError, nullptr);
  if (!err) throw py::error_already_set();
  s.assembly_error = err;
  m.attr("AssemblyError") = py::reinterpret_borrow<py::object>(err);

  m.def(
      "orv_config",
      [](py::handle name, py::handle value) {
        py::object c = config();
        if (PyObject_SetItem(c.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("name"), py::arg("value"), "Store a setting of this module's global_config.");
  m.def(
      "_align_envelope_step", [](py::handle nbytes) { return align_envelope_step(nbytes.ptr()); }, py::arg("nbytes"),
      "Round a byte count up to a whole number of envelope steps.");

  make_gentag(m);
  make_qnumber(m);
  create_records(m);
  build_kind_table();
  create_assembler(m);
}
