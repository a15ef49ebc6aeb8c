// NormalTranslator and PlayDDRTranslator: plain Python classes whose methods
// are C++ functions. translate_ir calls the other operations through the
// translator object, so a subclass can replace any of them.
#include "modules/_translate/data.h"
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"
#include "runtime/py/class_lookup.h"
#include <tuple>

#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::translate {

namespace {

// Calls the method through the object, so an override in a subclass is the one that runs. argv
// starts with self because the vectorcall protocol takes the receiver as the first argument and
// counts it in the size. The arguments are borrowed, so the caller keeps them alive during the
// call; the result is a new reference that the returned object takes over.
py::object call_method(PyObject *self, PyObject *name, std::initializer_list<PyObject *> args) {
  std::vector<PyObject *> argv{self};
  argv.insert(argv.end(), args.begin(), args.end());
  PyObject *r = PyObject_VectorcallMethod(name, argv.data(), argv.size(), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// The pair a table operation returned: (value, list).
std::pair<py::object, py::object> pair_of(py::object r, const char *what) {
  // The operation may be a user's override, so the shape of its result is checked here. The size
  // and item macros below do no type check and rely on the snapshot being a tuple.
  py::object items = rt::snapshot(r.ptr());
  if (PyTuple_GET_SIZE(items.ptr()) != 2) {
    PyErr_Format(PyExc_ValueError, "%s must return a pair (value, list)", what);
    throw py::error_already_set();
  }
  // Each half takes its own reference, since the snapshot tuple is released on return.
  return {py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 0)),
          py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 1))};
}

}  // namespace

PyObject *required_kernel(PyObject *keywords) {
  PyObject *kernel = PyDict_GetItemWithError(keywords, keys().kernel);
  // A null result means either a missing key or a failed lookup; only the second leaves an error
  // set, and that error must not be replaced by the "kernel is None" one below.
  if (!kernel && PyErr_Occurred()) throw py::error_already_set();
  if (!kernel || kernel == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "kernel is None");
    throw py::error_already_set();
  }
  return kernel;  // held by the dict
}

py::object sample_bytes(PyObject *keywords) {
  PyObject *b = PyDict_GetItemWithError(keywords, keys().ddr_play_bwidth);
  if (!b && PyErr_Occurred()) throw py::error_already_set();
  // The default applies only when the keyword is absent. A given value, None included, is passed
  // on unchecked to get_arb.
  return b ? py::reinterpret_borrow<py::object>(b) : py::int_(2);
}

// Runs the remaining operations in the order of Step, each on the list that the one before it
// returned. Entered past get_envelope, it returns `data` untouched as the first half of the
// result, so the caller must already hold the envelope table.
py::object normal_steps_from(PyObject *self, Step step, py::object data, py::object list, PyObject *kernel) {
  const Keys &k = keys();
  if (step == Step::get_envelope) {
    std::tie(data, list) = pair_of(call_method(self, k.get_envelope, {list.ptr()}), "get_envelope");
    step = Step::get_waveform;
  }
  // The order here must match the enumerators from get_waveform to get_demodulation, because the
  // loop indexes this table by the distance from get_waveform. Entered at get_freqlist, for
  // example, the index starts at 1, so get_freqlist and get_demodulation run and get_waveform is
  // skipped.
  PyObject *const takes[] = {k.get_waveform, k.get_freqlist, k.get_demodulation};
  // Only the second half of each pair is kept: the wave or frequency table is dropped and the
  // shortened list goes on. Entered at gen_program, the loop does not run at all.
  for (; step < Step::gen_program; step = static_cast<Step>(static_cast<int>(step) + 1))
    list = pair_of(call_method(self, takes[static_cast<int>(step) - static_cast<int>(Step::get_waveform)],
                               {list.ptr()}),
                   "a table operation")
               .second;
  py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
  return py::make_tuple(data, text);
}

py::object ddr_steps_from(PyObject *self, Step step, py::object names, py::object list, py::handle width,
                          PyObject *kernel) {
  const Keys &k = keys();
  // Tested by equality, because get_arb stands after gen_program in Step and an ordered comparison
  // as in the normal route would not work. Entered at gen_program, `names` is returned as given
  // and `width` is not read.
  if (step == Step::get_arb)
    std::tie(names, list) = pair_of(call_method(self, k.get_arb, {list.ptr(), width.ptr()}), "get_arb");
  py::object text = call_method(self, k.gen_program, {list.ptr(), kernel});
  return py::make_tuple(names, text);
}

namespace {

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

// Works on a snapshot because len() can run an item's own Python code, which could change the list
// during the loop. Lengths 12, 30 and 7 give 30.
py::object longest_len(py::handle ir_list) {
  py::object items = rt::snapshot(ir_list.ptr());
  Py_ssize_t longest = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    const Py_ssize_t n = PyObject_Length(PyTuple_GET_ITEM(items.ptr(), i));
    // A negative length means that len() raised; the error is passed on rather than counted.
    if (n < 0) throw py::error_already_set();
    if (n > longest) longest = n;
  }
  return py::int_(longest);
}

py::object gen_program_fn(py::handle self, py::handle ir_list, py::handle kernel) {
  return gen_program(self.ptr(), ir_list.ptr(), kernel.ptr());
}

py::object get_envelope(py::handle, py::handle ir_list) { return envelope_table(ir_list.ptr()); }

// The attribute name is given as a pointer to a member of Keys because a template argument must be
// known at compile time, while the interned string exists only at run time. It is read from keys()
// on each call.
template <rt::Kind K, PyObject *Keys::*Field>
py::object take(py::handle, py::handle ir_list) {
  return take_out(ir_list.ptr(), K, keys().*Field);
}

// The kernel is checked before the list, and both before any operation runs, so a call without a
// kernel raises RuntimeError whatever the list is. The None passed as data is only a placeholder
// that the get_envelope step replaces.
py::object normal_translate(py::handle self_h, const rt::BoundArgs &a) {
  PyObject *self = self_h.ptr();
  // Must live until the steps have finished: `kernel` is borrowed from this dict.
  const py::dict extra = a.varkw();
  PyObject *kernel = required_kernel(extra.ptr());
  rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
  return normal_steps_from(self, Step::get_envelope, py::none(), py::reinterpret_borrow<py::object>(a.get(0)),
                           kernel);
}

py::object get_arb(py::handle ir_list, py::handle b_width) { return waveform_layout(ir_list.ptr(), b_width.ptr()); }

py::object ddr_translate(py::handle self_h, const rt::BoundArgs &a) {
  PyObject *self = self_h.ptr();
  const py::dict extra = a.varkw();
  PyObject *kernel = required_kernel(extra.ptr());
  rt::require_list_arg(a.get(0), "translate_ir", "ir_list");
  py::object width = sample_bytes(extra.ptr());
  return ddr_steps_from(self, Step::get_arb, py::none(), py::reinterpret_borrow<py::object>(a.get(0)), width,
                        kernel);
}

// These definitions have static storage because CPython's function and descriptor objects keep a
// pointer to their PyMethodDef instead of copying it.
PyMethodDef longest_def = rt::function_def<longest_len, kLongestLen>();
PyMethodDef gen_program_def = rt::method_def<gen_program_fn, kGenProgram>();
PyMethodDef envelope_def = rt::method_def<get_envelope, kGetEnvelope>();
PyMethodDef waveform_def = rt::method_def<take<rt::Kind::IRWaveform, &Keys::wave>, kGetWaveform>();
PyMethodDef freqlist_def = rt::method_def<take<rt::Kind::IRFreqlist, &Keys::freq_list>, kGetFreqlist>();
PyMethodDef demodulation_def = rt::method_def<take<rt::Kind::IRDemodule, &Keys::wave>, kGetDemodulation>();
PyMethodDef normal_translate_def = rt::method_def<normal_translate, kNormalTranslate>();
PyMethodDef arb_def = rt::function_def<get_arb, kGetArb>();
PyMethodDef ddr_translate_def = rt::method_def<ddr_translate, kDdrTranslate>();

// One record per process, filled by bind_translators and read by the others through the const
// own_members(). Before the binding its pointers are null, which finds_own_member answers with
// false.
OwnMembers &own_members_of() {
  static OwnMembers own;
  return own;
}

}  // namespace

bool is_own_longest_len(PyObject *method) {
  // Compares the C function rather than the Python object, so it holds for whichever function
  // object wraps it. The type check must come first, as the macro reads the object without
  // checking it.
  return PyCFunction_Check(method) && PyCFunction_GET_FUNCTION(method) == longest_def.ml_meth;
}

const OwnMembers &own_members() { return own_members_of(); }

bool finds_own_member(PyObject *self, PyObject *name, PyObject *own) { return own && rt::finds_own(self, name, own); }

// Creates NormalTranslator first because PlayDDRTranslator takes it as its base, inheriting
// gen_program and get_longest_len and replacing translate_ir.
void bind_translators(py::module_ &m) {
  OwnMembers &own = own_members_of();
  py::object modname = m.attr("__name__");
  py::object normal = rt::add_class(m, "NormalTranslator", py::tuple(),
                                     "Translator of the normal route: envelope sample table and program text.");
  // the classes and descriptors are kept for the life of the process (the program route compares with them)
  own.normal = normal.inc_ref().ptr();
  // No pointer is recorded for get_longest_len: is_own_longest_len recognises it by its C function
  // instead.
  rt::add_static_method(normal, &longest_def, modname);
  // release() hands the reference over to the raw pointer in `own`; without it the descriptor
  // could be freed while later comparisons still use its address.
  own.gen_program = rt::add_method(normal, &gen_program_def).release().ptr();
  own.get_envelope = rt::add_method(normal, &envelope_def).release().ptr();
  own.get_waveform = rt::add_method(normal, &waveform_def).release().ptr();
  own.get_freqlist = rt::add_method(normal, &freqlist_def).release().ptr();
  own.get_demodulation = rt::add_method(normal, &demodulation_def).release().ptr();
  own.normal_translate_ir = rt::add_method(normal, &normal_translate_def).release().ptr();
  py::object ddr = rt::add_class(m, "PlayDDRTranslator", py::make_tuple(normal),
                                  "Translator of the waveform-memory route: waveform layout and program text.");
  own.ddr = ddr.inc_ref().ptr();
  rt::add_static_method(ddr, &arb_def, modname);
  // get_arb is a static method, so its recorded member is fetched from the class by name. This has
  // to follow the line that adds it.
  own.get_arb = rt::kept_member(own.ddr, keys().get_arb);
  own.ddr_translate_ir = rt::add_method(ddr, &ddr_translate_def).release().ptr();
}

}  // namespace velmora::bind::translate
