// NormalTranslator and PlayDDRTranslator: plain Python classes whose methods
// are C++ functions. translate_ir calls the other operations through the
// translator object, so a subclass can replace any of them.
#include "modules/_translate/data.h"
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::translate {

namespace {

// The keyword `kernel` of a translate_ir call.
PyObject *required_kernel(const py::dict &extra) {
  PyObject *kernel = PyDict_GetItemWithError(extra.ptr(), keys().kernel);
  if (!kernel && PyErr_Occurred()) throw py::error_already_set();
  if (!kernel || kernel == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "kernel is None");
    throw py::error_already_set();
  }
  return kernel;  // held by the dict
}

py::object call_method(PyObject *self, PyObject *name, std::initializer_list<PyObject *> args) {
  std::vector<PyObject *> argv{self};
  argv.insert(argv.end(), args.begin(), args.end());
  PyObject *r = PyObject_VectorcallMethod(name, argv.data(), argv.size(), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// The pair a table operation returned: (value, list).
std::pair<py::object, py::object> pair_of(py::object r, const char *what) {
  py::object items = rt::snapshot(r.ptr());
  if (PyTuple_GET_SIZE(items.ptr()) != 2) {
    PyErr_Format(PyExc_ValueError, "%s must return a pair (value, list)", what);
    throw py::error_already_set();
  }
  return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 0)),
          py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 1))};
}

const rt::Signature kLongestLen{"get_longest_len", "$cls, ir_list", "The greatest len() of the items (0 for none)."};
const rt::Signature kGenProgram{
    "gen_program", "$self, ir_list, kernel",
    "The program text of the list: unfolded, numbered by the words the assembler makes of each line, the tag map "
    "given to the kernel and every instruction, lines padded to the longest text plus 8 with \"# seq idx tag \" and "
    "the index."};
const rt::Signature kGetEnvelope{
    "get_envelope", "$self, ir_list",
    "(samples of the envelope definitions as 64-bit floats, the list without them); each definition gets its "
    "envelop_slice in the table."};
const rt::Signature kGetWaveform{"get_waveform", "$self, ir_list",
                                 "(wave of the last IRWaveform or [], the list without IRWaveform)."};
const rt::Signature kGetFreqlist{"get_freqlist", "$self, ir_list",
                                 "(freq_list of the last IRFreqlist or [], the list without IRFreqlist)."};
const rt::Signature kGetDemodulation{"get_demodulation", "$self, ir_list",
                                     "(wave of the last IRDemodule or [], the list without IRDemodule)."};
const rt::Signature kNormalTranslate{
    "translate_ir", "$self, ir_list, **kwargs",
    "(envelope sample table, program text) of the list; the keyword kernel is required."};
const rt::Signature kGetArb{
    "get_arb", "$cls, ir_list, b_width",
    "(waveform names in layout order, the list without waveform definitions); each definition gets its byte "
    "offset, b_width bytes per sample."};
const rt::Signature kDdrTranslate{
    "translate_ir", "$self, ir_list, **kwargs",
    "(waveform names in memory order, program text) of the list; the keyword kernel is required, ddr_play_bwidth "
    "gives the bytes per sample (2)."};

py::object longest_len(py::handle ir_list) {
  py::object items = rt::snapshot(ir_list.ptr());
  Py_ssize_t longest = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    const Py_ssize_t n = PyObject_Length(PyTuple_GET_ITEM(items.ptr(), i));
    if (n < 0) throw py::error_already_set();
    if (n > longest) longest = n;
  }
  return py::int_(longest);
}

py::object gen_program_fn(py::handle self, py::handle ir_list, py::handle kernel) {
  return gen_program(self.ptr(), ir_list.ptr(), kernel.ptr());
}

py::object get_envelope(py::handle, py::handle ir_list) { return envelope_table(ir_list.ptr()); }

template <rt::Kind K, PyObject *Keys::*Field>
py::object take(py::handle, py::handle ir_list) {
  return take_out(ir_list.ptr(), K, keys().*Field);
}

py::object normal_translate(py::handle self_h, const rt::BoundArgs &a) {
  PyObject *self = self_h.ptr();
  const py::dict extra = a.varkw();
  PyObject *kernel = required_kernel(extra);
  rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
  const Keys &k = keys();
  auto [data, list] = pair_of(call_method(self, k.get_envelope, {a.get(0)}), "get_envelope");
  for (PyObject *name : {k.get_waveform, k.get_freqlist, k.get_demodulation})
    list = pair_of(call_method(self, name, {list.ptr()}), "a table operation").second;
  py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
  return py::make_tuple(data, text);
}

py::object get_arb(py::handle ir_list, py::handle b_width) { return waveform_layout(ir_list.ptr(), b_width.ptr()); }

py::object ddr_translate(py::handle self_h, const rt::BoundArgs &a) {
  PyObject *self = self_h.ptr();
  const py::dict extra = a.varkw();
  PyObject *kernel = required_kernel(extra);
  rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
  const Keys &k = keys();
  PyObject *b = PyDict_GetItemWithError(extra.ptr(), k.ddr_play_bwidth);
  if (!b && PyErr_Occurred()) throw py::error_already_set();
  py::object width = b ? py::reinterpret_borrow<py::object>(b) : py::int_(2);
  auto [names, list] = pair_of(call_method(self, k.get_arb, {a.get(0), width.ptr()}), "get_arb");
  py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
  return py::make_tuple(names, text);
}

PyMethodDef longest_def = rt::function_def<longest_len, kLongestLen>();
PyMethodDef gen_program_def = rt::method_def<gen_program_fn, kGenProgram>();
PyMethodDef envelope_def = rt::method_def<get_envelope, kGetEnvelope>();
PyMethodDef waveform_def = rt::method_def<take<rt::Kind::IRWaveform, &Keys::wave>, kGetWaveform>();
PyMethodDef freqlist_def = rt::method_def<take<rt::Kind::IRFreqlist, &Keys::freq_list>, kGetFreqlist>();
PyMethodDef demodulation_def = rt::method_def<take<rt::Kind::IRDemodule, &Keys::wave>, kGetDemodulation>();
PyMethodDef normal_translate_def = rt::method_def<normal_translate, kNormalTranslate>();
PyMethodDef arb_def = rt::function_def<get_arb, kGetArb>();
PyMethodDef ddr_translate_def = rt::method_def<ddr_translate, kDdrTranslate>();

}  // namespace

bool is_own_longest_len(PyObject *method) {
  return PyCFunction_Check(method) && PyCFunction_GET_FUNCTION(method) == longest_def.ml_meth;
}

void bind_translators(py::module_ &m) {
  py::object modname = m.attr("__name__");
  py::object normal = rt::add_class(m, "NormalTranslator", py::tuple(),
                                     "Translator of the normal route: envelope sample table and program text.");
  rt::add_static_method(normal, &longest_def, modname);
  rt::add_method(normal, &gen_program_def);
  rt::add_method(normal, &envelope_def);
  rt::add_method(normal, &waveform_def);
  rt::add_method(normal, &freqlist_def);
  rt::add_method(normal, &demodulation_def);
  rt::add_method(normal, &normal_translate_def);
  py::object ddr = rt::add_class(m, "PlayDDRTranslator", py::make_tuple(normal),
                                  "Translator of the waveform-memory route: waveform layout and program text.");
  rt::add_static_method(ddr, &arb_def, modname);
  rt::add_method(ddr, &ddr_translate_def);
}

}  // namespace velmora::bind::translate
