// velmora.compiler.cmdforge: the command-queue assembler.
#include <pybind11/pybind11.h>

#include "envelope.h"
#include "cmdq.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"
#include "runtime/ir/settings.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::cmdforge {
namespace {

// Fills the name table in st(). The macro stringizes its argument, so a field and its text cannot
// drift apart: VELMORA_NAME(freq) stores the key "freq" in n.freq. A field added to Names needs a
// line here too, since build_kind_table() walks the struct as a flat array of pointers and would
// hand a null name to the class guards.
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

// ---- QNumber: a box whose `value` the records read by reference ----
void qnumber_init(py::handle self) { rt::set_attr(self, st().n.value, st().zero); }
// The conversions below all read the attribute afresh through this function, so a value assigned
// after a record took the box shows up in the next int(), float(), str() or bool().
py::object value_of(py::handle self) { return rt::attr(self, st().n.value); }
py::object qnumber_int(py::handle self) { return steal(PyNumber_Long(value_of(self).ptr())); }
py::object qnumber_float(py::handle self) { return steal(PyNumber_Float(value_of(self).ptr())); }
py::object qnumber_str(py::handle self) { return steal(PyObject_Str(value_of(self).ptr())); }
bool qnumber_bool(py::handle self) { return rt::truth(value_of(self)); }
// Takes the class name from the object, so a subclass shows its own name. A QNumber whose value is
// 5 gives QNumber(5).
py::object qnumber_repr(py::handle self) {
  std::string text = type_name(self.ptr()) + "(" + to_utf8(qnumber_str(self).ptr()) + ")";
  return steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

const rt::Signature kQNumberInitSig{"__init__", "$self, /", "A box holding 0."};
const rt::Signature kQNumberIntSig{"__int__", "$self, /", "int(self.value)."};
const rt::Signature kQNumberFloatSig{"__float__", "$self, /", "float(self.value)."};
const rt::Signature kQNumberStrSig{"__str__", "$self, /", "str(self.value)."};
const rt::Signature kQNumberBoolSig{"__bool__", "$self, /", "Whether self.value is true."};
const rt::Signature kQNumberReprSig{"__repr__", "$self, /", "The class name and str(self.value)."};
// Method definitions need static storage, because CPython function objects keep a pointer to the
// PyMethodDef instead of copying it. __init__ stays out of the table below since add_init installs
// it separately.
PyMethodDef kQNumberInit = rt::method_def<qnumber_init, kQNumberInitSig>();
PyMethodDef kQNumberMethods[] = {rt::method_def<qnumber_int, kQNumberIntSig>(),
                                 rt::method_def<qnumber_float, kQNumberFloatSig>(),
                                 rt::method_def<qnumber_str, kQNumberStrSig>(),
                                 rt::method_def<qnumber_bool, kQNumberBoolSig>(),
                                 rt::method_def<qnumber_repr, kQNumberReprSig>(),
                                 {nullptr, nullptr, 0, nullptr}};

void make_qnumber(py::module_ &m) {
  py::object cls = rt::make_class(kModuleName, "QNumber", py::tuple(0),
                                  "A mutable number box: delays that records follow by reference.");
  rt::add_init(cls, &kQNumberInit);
  // The table ends with an entry whose ml_name is null, which stops this loop; a new method must
  // go before that entry.
  for (PyMethodDef *d = kQNumberMethods; d->ml_name; ++d) rt::add_method(cls, d);
  // The extra reference belongs to st(), so the class outlives a deletion of the module attribute.
  // qnumber_value() compares type addresses with this pointer, which therefore has to stay valid.
  st().qnumber = cls.inc_ref().ptr();
  m.attr("QNumber") = cls;
}

// ---- GenTagMixin: a fresh tag on every read of generate_tag ----
PyObject *generate_tag(PyObject *, PyObject *) {
  // Python calls this function directly through its C signature, so a C++ exception must not
  // escape; the body runs inside rt::guarded. Both arguments go unused because the tag does not
  // depend on the object read.
  return rt::guarded([] { return fresh_tag().release().ptr(); });
}
// METH_O fits a property getter, which is called with the instance as its single argument.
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
  // Goes through the mapping protocol and checks neither the name nor the value, so an unsuitable
  // setting shows up only where it is read.
  py::object c = config();
  if (PyObject_SetItem(c.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}
py::object envelope_step(py::handle nbytes) { return align_envelope_step(nbytes.ptr()); }

const rt::Signature kOrvConfig{"orv_config", "name, value", "Store a setting of this module's global_config."};
const rt::Signature kAlign{"_align_envelope_step", "nbytes", "Round a byte count up to a whole number of envelope steps."};
PyMethodDef kFunctions[] = {rt::function_def<store_setting, kOrvConfig>(), rt::function_def<envelope_step, kAlign>(),
                            {nullptr, nullptr, 0, nullptr}};

}  // namespace
}  // namespace velmora::bind::cmdforge

// Runs once at import and fills st() in dependency order: names and constants, then imported
// helpers, then settings and classes. An exception at any step makes the import fail.
PYBIND11_MODULE(cmdforge, m) {
  using namespace velmora::bind::cmdforge;
  namespace py = pybind11;
  State &s = st();
  m.doc() = "Command-queue assembler: drive and probe command words and envelope memory images.";
  // Both pointers are borrowed: PyModule_GetDict gives no new reference, and none is taken on the
  // module.
  s.module = m.ptr();
  s.module_dict = PyModule_GetDict(m.ptr());
  // Has to precede the class set-up below, as the interned names are read through st().n, by
  // build_kind_table() among others.
  make_names();
  s.zero = PyLong_FromLong(0);
  s.empty_tuple = PyTuple_New(0);

  // 1. standard modules and numpy
  py::module_ np = py::module_::import("numpy");
  // The local np drops its own reference when this function returns, so st() takes one more. The
  // lines below instead release() a temporary, which hands its single reference over without a
  // count change.
  s.np = np.inc_ref().ptr();
  s.np_ndarray = py::object(np.attr("ndarray")).release().ptr();
  s.np_int16 = py::object(np.attr("int16")).release().ptr();
  s.struct_error = py::object(py::module_::import("struct").attr("error")).release().ptr();
  s.copy_copy = py::object(py::module_::import("copy").attr("copy")).release().ptr();
  s.builtin_round = py::object(py::module_::import("builtins").attr("round")).release().ptr();
  // The result is discarded; the import only makes sure that the module is loaded.
  py::module_::import("dataclasses");

  // 2. the optional waveform package
  rt::import_waveforms(m);

  // 3. export list, settings, functions and classes
  py::list all;
  // These are plain texts, so classes created further down can be listed already. QNumber becomes
  // a module attribute but is not listed, so a star import leaves it out.
  for (const char *name :
       {"AssemblyError", "GenTagMixin", "Assembler", "KVXCommand", "orv_config", "QInsWait", "QInsWaitTrig", "QInsEnd",
        "QInsFrame", "QInsEnvelop", "QInsJumpWithJudge", "QInsJump", "QInsJumpWithReg", "QInsCapture", "QInsMov",
        "QInsIncPhase", "QInsPlayZero", "QInsPlayWave", "QInsResetF"})
    all.append(name);
  m.attr("__all__") = all;
  m.attr("global_config") = rt::instrument_settings(np);

  // Derives from RuntimeError, so callers that catch RuntimeError also catch assembly errors.
  PyObject *err = PyErr_NewExceptionWithDoc("velmora.compiler.cmdforge.AssemblyError",
                                            "A command or its queue cannot be turned into words.",
                                            PyExc_RuntimeError, nullptr);
  if (!err) throw py::error_already_set();
  // st() keeps the new reference for raise_assembly(); the module attribute takes a second one
  // through reinterpret_borrow.
  s.assembly_error = err;
  m.attr("AssemblyError") = py::reinterpret_borrow<py::object>(err);

  for (PyMethodDef *d = kFunctions; d->ml_name; ++d) rt::add_function(m, d);

  make_gentag(m);
  make_qnumber(m);
  create_records(m);
  // Must follow create_records(): a class whose types entry is still null is skipped, and
  // exact_kind() would then answer K_NONE for its records. The guards also cover the names filled
  // in by make_names().
  build_kind_table();
  create_assembler(m);
}
