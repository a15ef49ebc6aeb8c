// velmora.compiler.cmdforge: the command-queue assembler.
#include <pybind11/pybind11.h>

#include "envelope.h"
#include "cmdq.h"
#include "runtime/pymethod.h"
#include "runtime/settings.h"
#include "runtime/waveforms.h"

namespace velmora::bind::cmdforge {
namespace {

void make_names() {
  Names &n = st().n;
#define VELMORA_NAME(x) n.x = rt::key(#x)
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

const char *const kModuleName = "velmora.compiler.cmdforge";

template <class F>
PyObject *run(F &&f) {
  return rt::guarded([&]() -> PyObject * { return f(); });
}

// ---- QNumber: a box whose `value` the records read by reference ----
PyObject *qnumber_init(PyObject *self, PyObject *) {
  return run([&]() -> PyObject * {
    rt::set_attr(self, st().n.value, st().zero);
    Py_RETURN_NONE;
  });
}
PyObject *value_of(PyObject *self) { return rt::attr(self, st().n.value).release().ptr(); }
PyObject *qnumber_int(PyObject *self, PyObject *) {
  return run([&] { return PyNumber_Long(steal(value_of(self)).ptr()); });
}
PyObject *qnumber_float(PyObject *self, PyObject *) {
  return run([&] { return PyNumber_Float(steal(value_of(self)).ptr()); });
}
PyObject *qnumber_str(PyObject *self, PyObject *) {
  return run([&] { return PyObject_Str(steal(value_of(self)).ptr()); });
}
PyObject *qnumber_bool(PyObject *self, PyObject *) {
  return run([&]() -> PyObject * {
    int t = PyObject_IsTrue(steal(value_of(self)).ptr());
    if (t < 0) throw_py();
    return PyBool_FromLong(t);
  });
}
PyObject *qnumber_repr(PyObject *self, PyObject *) {
  return run([&] {
    std::string text = type_name(self) + "(" + to_utf8(steal(PyObject_Str(steal(value_of(self)).ptr())).ptr()) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

#define NOARGS(f) VELMORA_FN(f), METH_NOARGS
PyMethodDef kQNumberInit = {"__init__", NOARGS(qnumber_init), "__init__($self, /)\n--\n\nA box holding 0."};
PyMethodDef kQNumberMethods[] = {
    {"__int__", NOARGS(qnumber_int), "__int__($self, /)\n--\n\nint(self.value)."},
    {"__float__", NOARGS(qnumber_float), "__float__($self, /)\n--\n\nfloat(self.value)."},
    {"__str__", NOARGS(qnumber_str), "__str__($self, /)\n--\n\nstr(self.value)."},
    {"__bool__", NOARGS(qnumber_bool), "__bool__($self, /)\n--\n\nWhether self.value is true."},
    {"__repr__", NOARGS(qnumber_repr), "__repr__($self, /)\n--\n\nThe class name and str(self.value)."},
    {nullptr, nullptr, 0, nullptr}};
#undef NOARGS

void make_qnumber(py::module_ &m) {
  py::object cls = rt::make_class(kModuleName, "QNumber", py::tuple(0),
                                  "A mutable number box: delays that records follow by reference.");
  rt::add_init(cls, &kQNumberInit);
  for (PyMethodDef *d = kQNumberMethods; d->ml_name; ++d) rt::add_method(cls, d);
  st().qnumber = cls.inc_ref().ptr();
  m.attr("QNumber") = cls;
}

// ---- GenTagMixin: a fresh tag on every read of generate_tag ----
PyObject *generate_tag(PyObject *, PyObject *) {
  return run([] { return fresh_tag().release().ptr(); });
}
PyMethodDef kGenerateTag = {"generate_tag", VELMORA_FN(generate_tag),
                            METH_O, nullptr};

void make_gentag(py::module_ &m) {
  py::object cls = rt::make_class(kModuleName, "GenTagMixin", py::tuple(0),
                                  "Mixin whose generate_tag gives a fresh instruction tag on every read.");
  rt::add_property(cls, &kGenerateTag, "A fresh ten-digit hexadecimal instruction tag.", py::str(kModuleName));
  st().gentag = cls.inc_ref().ptr();
  m.attr("GenTagMixin") = cls;
}

// ---- module functions ----
void store_setting(py::handle name, py::handle value) {
  py::object c = config();
  if (PyObject_SetItem(c.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}
py::object envelope_step(py::handle nbytes) { return align_envelope_step(nbytes.ptr()); }

constexpr rt::Params<2> kOrvConfig{"orv_config", {"name", "value"}};
constexpr rt::Params<1> kAlign{"_align_envelope_step", {"nbytes"}};
PyMethodDef kFunctions[] = {
    {"orv_config", VELMORA_FN((rt::static_fn<store_setting, kOrvConfig>)), VELMORA_FASTCALL,
     "orv_config(name, value)\n--\n\nStore a setting of this module's global_config."},
    {"_align_envelope_step", VELMORA_FN((rt::static_fn<envelope_step, kAlign>)), VELMORA_FASTCALL,
     "_align_envelope_step(nbytes)\n--\n\nRound a byte count up to a whole number of envelope steps."},
    {nullptr, nullptr, 0, nullptr}};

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
  rt::import_waveforms(m);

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

  for (PyMethodDef *d = kFunctions; d->ml_name; ++d) rt::add_function(m, d);

  make_gentag(m);
  make_qnumber(m);
  create_records(m);
  build_kind_table();
  create_assembler(m);
}
