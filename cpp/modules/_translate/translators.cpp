// NormalTranslator and PlayDDRTranslator: plain Python classes whose methods
// are C++ functions. translate_ir calls the other operations through the
// translator object, so a subclass can replace any of them.
#include "modules/_translate/data.h"
#include "modules/_translate/translate.h"
#include "runtime/ir.h"
#include "runtime/pymethod.h"

namespace velmora::bind::translate {

namespace {

using rt::CallArgs;
using rt::guard;


// The keyword `kernel` of a translate_ir call.
PyObject *required_kernel(const CallArgs &a) {
  py::dict extra = a.extra();
  PyObject *kernel = PyDict_GetItemWithError(extra.ptr(), keys().kernel);
  if (!kernel && PyErr_Occurred()) throw py::error_already_set();
  if (!kernel || kernel == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "kernel is None");
    throw py::error_already_set();
  }
  return kernel;  // held by the call's arguments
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

PyObject *longest_len(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("get_longest_len", {"ir_list"}, 1, args, nargs, kwnames);
    py::object items = rt::snapshot(a.get(0));
    Py_ssize_t longest = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
      const Py_ssize_t n = PyObject_Length(PyTuple_GET_ITEM(items.ptr(), i));
      if (n < 0) throw py::error_already_set();
      if (n > longest) longest = n;
    }
    return py::int_(longest);
  });
}

PyObject *gen_program_fn(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("gen_program", {"ir_list", "kernel"}, 2, args, nargs, kwnames);
    return gen_program(self, a.get(0), a.get(1));
  });
}

PyObject *get_envelope(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("get_envelope", {"ir_list"}, 1, args, nargs, kwnames);
    return envelope_table(a.get(0));
  });
}

template <rt::Kind K, PyObject *Keys::*Field>
PyObject *take(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("get_table", {"ir_list"}, 1, args, nargs, kwnames);
    return take_out(a.get(0), K, keys().*Field);
  });
}

PyObject *normal_translate(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("translate_ir", {"ir_list"}, 1, args, nargs, kwnames, true);
    PyObject *kernel = required_kernel(a);
    rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
    const Keys &k = keys();
    auto [data, list] = pair_of(call_method(self, k.get_envelope, {a.get(0)}), "get_envelope");
    for (PyObject *name : {k.get_waveform, k.get_freqlist, k.get_demodulation})
      list = pair_of(call_method(self, name, {list.ptr()}), "a table operation").second;
    py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
    return py::make_tuple(data, text);
  });
}

PyObject *get_arb(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("get_arb", {"ir_list", "b_width"}, 2, args, nargs, kwnames);
    return waveform_layout(a.get(0), a.get(1));
  });
}

PyObject *ddr_translate(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guard([&]() -> py::object {
    CallArgs a("translate_ir", {"ir_list"}, 1, args, nargs, kwnames, true);
    PyObject *kernel = required_kernel(a);
    rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
    const Keys &k = keys();
    py::dict extra = a.extra();
    PyObject *b = PyDict_GetItemWithError(extra.ptr(), k.ddr_play_bwidth);
    if (!b && PyErr_Occurred()) throw py::error_already_set();
    py::object width = b ? py::reinterpret_borrow<py::object>(b) : py::int_(2);
    auto [names, list] = pair_of(call_method(self, k.get_arb, {a.get(0), width.ptr()}), "get_arb");
    py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
    return py::make_tuple(names, text);
  });
}

PyMethodDef longest_def = {"get_longest_len", VELMORA_FN(longest_len), VELMORA_FASTCALL,
                           "get_longest_len($cls, ir_list)\n--\n\nThe greatest len() of the items (0 for none)."};
PyMethodDef gen_program_def = {
    "gen_program", VELMORA_FN(gen_program_fn), VELMORA_FASTCALL,
    "gen_program($self, ir_list, kernel)\n--\n\nThe program text of the list: unfolded, numbered by the words the "
    "assembler makes of each line, the tag map given to the kernel and every instruction, lines padded to the "
    "longest text plus 8 with \"# seq idx tag \" and the index."};
PyMethodDef envelope_def = {
    "get_envelope", VELMORA_FN(get_envelope), VELMORA_FASTCALL,
    "get_envelope($self, ir_list)\n--\n\n(samples of the envelope definitions as 64-bit floats, the list without "
    "them); each definition gets its envelop_slice in the table."};
PyMethodDef waveform_def = {
    "get_waveform", VELMORA_FN((take<rt::Kind::IRWaveform, &Keys::wave>)), VELMORA_FASTCALL,
    "get_waveform($self, ir_list)\n--\n\n(wave of the last IRWaveform or [], the list without IRWaveform)."};
PyMethodDef freqlist_def = {
    "get_freqlist", VELMORA_FN((take<rt::Kind::IRFreqlist, &Keys::freq_list>)), VELMORA_FASTCALL,
    "get_freqlist($self, ir_list)\n--\n\n(freq_list of the last IRFreqlist or [], the list without IRFreqlist)."};
PyMethodDef demodulation_def = {
    "get_demodulation", VELMORA_FN((take<rt::Kind::IRDemodule, &Keys::wave>)), VELMORA_FASTCALL,
    "get_demodulation($self, ir_list)\n--\n\n(wave of the last IRDemodule or [], the list without IRDemodule)."};
PyMethodDef normal_translate_def = {
    "translate_ir", VELMORA_FN(normal_translate), VELMORA_FASTCALL,
    "translate_ir($self, ir_list, **kwargs)\n--\n\n(envelope sample table, program text) of the list; the keyword "
    "kernel is required."};
PyMethodDef arb_def = {
    "get_arb", VELMORA_FN(get_arb), VELMORA_FASTCALL,
    "get_arb($cls, ir_list, b_width)\n--\n\n(waveform names in layout order, the list without waveform "
    "definitions); each definition gets its byte offset, b_width bytes per sample."};
PyMethodDef ddr_translate_def = {
    "translate_ir", VELMORA_FN(ddr_translate), VELMORA_FASTCALL,
    "translate_ir($self, ir_list, **kwargs)\n--\n\n(waveform names in memory order, program text) of the list; the "
    "keyword kernel is required, ddr_play_bwidth gives the bytes per sample (2)."};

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
