// The translator over the program a pass run holds: the private entry
// `_translate_program(translator, program, keywords, /)` of the pass runner.
// When the translator is one of the module's own classes and keeps its own
// translate_ir, the steps of translate_ir run over the program's list of
// handles, and the filler the run holds as records is numbered and printed
// from its records without being made into objects. Each operation that
// translate_ir calls through the translator is looked up when it is due: one
// that is no longer the class's own (user code run meanwhile may have
// patched it) takes the list made as it stands, and the rest goes on as
// translate_ir goes on.
#include <utility>
#include <vector>

#include "modules/_translate/data.h"
#include "modules/_translate/sequence.h"
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/pass_program.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/gc_pause.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::translate {

namespace {

using List = rt::PassProgram::List;

// The objects of `kind` in `items`, and the handles of the rest.
std::pair<std::vector<py::object>, List> split(rt::PassProgram &program, const List &items, rt::Kind kind) {
  std::vector<py::object> found;
  List rest;
  rest.reserve(items.size());
  for (Ref r : items) {
    PyObject *o = program.kind(r) == kind ? program.existing(r) : nullptr;
    if (o)
      found.push_back(py::reinterpret_borrow<py::object>(o));
    else
      rest.push_back(r);
  }
  return {std::move(found), std::move(rest)};
}

// Whether the keyword set binds as translate_ir's **kwargs plainly (else the
// interpreter's call, on the list, says what is wrong with it).
bool plain_keywords(PyObject *keywords) {
  if (!PyDict_CheckExact(keywords)) return false;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(keywords, &pos, &key, &value))
    if (!PyUnicode_Check(key)) return false;
  static PyObject *const ir_list = rt::key("ir_list");
  PyObject *clash = PyDict_GetItemWithError(keywords, ir_list);
  if (!clash && PyErr_Occurred()) throw py::error_already_set();
  if (clash) rt::raise(PyExc_TypeError, "translate_ir() got multiple values for argument 'ir_list'");
  return true;
}

class Route {
 public:
  Route(PyObject *self, py::object carrier, rt::PassProgram &program, PyObject *kernel)
      : self_(self), carrier_(std::move(carrier)), program_(program), kernel_(kernel), items_(program.items) {}

  bool own(PyObject *name, PyObject *descriptor) const { return finds_own_member(self_, name, descriptor); }

  // The list as it stands, made for an operation called through the translator.
  py::object handed_on() {
    program_.give_subs();
    return program_.objects(items_);
  }

  py::object normal() {
    const Keys &k = keys();
    const OwnMembers &m = own_members();
    if (!own(k.get_envelope, m.get_envelope)) return normal_steps_from(self_, Step::get_envelope, py::none(), handed_on(), kernel_);
    auto [envelopes, rest] = split(program_, items_, rt::Kind::IREnvelope);
    items_ = std::move(rest);
    py::object data = envelope_samples(envelopes);
    struct Take {
      Step step;
      PyObject *name, *descriptor;
      rt::Kind kind;
      PyObject *field;
    };
    const Take takes[] = {{Step::get_waveform, k.get_waveform, m.get_waveform, rt::Kind::IRWaveform, k.wave},
                          {Step::get_freqlist, k.get_freqlist, m.get_freqlist, rt::Kind::IRFreqlist, k.freq_list},
                          {Step::get_demodulation, k.get_demodulation, m.get_demodulation, rt::Kind::IRDemodule,
                           k.wave}};
    for (const Take &t : takes) {
      if (!own(t.name, t.descriptor)) return normal_steps_from(self_, t.step, data, handed_on(), kernel_);
      auto [found, left] = split(program_, items_, t.kind);
      items_ = std::move(left);
      last_field(found, t.field);  // read as the operation reads it; translate_ir keeps only the list
    }
    if (!own(k.gen_program, m.gen_program)) return normal_steps_from(self_, Step::gen_program, data, handed_on(), kernel_);
    return py::make_tuple(data, program_text());
  }

  py::object ddr(py::handle width) {
    const Keys &k = keys();
    const OwnMembers &m = own_members();
    if (!own(k.get_arb, m.get_arb)) return ddr_steps_from(self_, Step::get_arb, py::none(), handed_on(), width, kernel_);
    auto [waveforms, rest] = split(program_, items_, rt::Kind::IRArbWaveform);
    items_ = std::move(rest);
    py::object names = waveform_names(waveforms, width.ptr());
    if (!own(k.gen_program, m.gen_program))
      return ddr_steps_from(self_, Step::gen_program, names, handed_on(), width, kernel_);
    return py::make_tuple(names, program_text());
  }

 private:
  // gen_program's work over the program's list.
  py::object program_text() {
    rt::CollectorPause pause;
    Sequence seq(carrier_, &program_);
    unfold_entries(entries_of(program_, items_), &program_, seq);
    return gen_program(self_, seq, kernel_);
  }

  PyObject *self_;
  py::object carrier_;
  rt::PassProgram &program_;
  PyObject *kernel_;
  List items_;
};

// The translator's stage of a pass run: h.passes the translator alone,
// h.working the run's carrier, h.keywords translate_ir's keyword set.
void translate_stage(rt::Handover &h) {
  if (PyTuple_GET_SIZE(h.passes.ptr()) != 1) return;
  PyObject *self = PyTuple_GET_ITEM(h.passes.ptr(), 0);
  rt::PassProgram *program = rt::program_of(h.working.ptr());
  const OwnMembers &m = own_members();
  PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(self));
  static PyObject *const translate_ir = rt::key("translate_ir");
  const bool normal = type == m.normal && finds_own_member(self, translate_ir, m.normal_translate_ir);
  const bool ddr = type == m.ddr && finds_own_member(self, translate_ir, m.ddr_translate_ir);
  if (!program || !(normal || ddr) || !plain_keywords(h.keywords.ptr())) return;
  PyObject *kernel = required_kernel(h.keywords.ptr());
  py::object kernel_ref = py::reinterpret_borrow<py::object>(kernel);
  Route route(self, h.working, *program, kernel);
  h.took = true;
  h.done = 1;
  h.result = normal ? route.normal() : route.ddr(sample_bytes(h.keywords.ptr()));
}

PyObject *translate_program(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  return rt::guarded([&]() -> PyObject * {
    if (nargs != 3)
      rt::raise(PyExc_TypeError, "_translate_program() takes exactly 3 arguments (translator, program, keywords), " +
                                     std::to_string(nargs) + " given");
    rt::Handover h;
    h.passes = py::make_tuple(py::handle(args[0]));
    h.working = py::reinterpret_borrow<py::object>(args[1]);
    h.keywords = py::reinterpret_borrow<py::object>(args[2]);
    translate_stage(h);
    return rt::stage_answer(rt::Stage::translator, h).release().ptr();
  });
}

PyMethodDef kTranslateProgram = {
    "_translate_program", VELMORA_FN(translate_program), METH_FASTCALL,
    "_translate_program(translator, program, keywords, /)\n--\n\n"
    "Private, for the pass runner: translator.translate_ir(list, **keywords) over the program a pass run holds, "
    "its filler numbered and printed without being made into objects, when the translator is of this module's "
    "own classes and keeps its own translate_ir; None, with nothing done, otherwise."};

}  // namespace

void bind_program_route(py::module_ &m) {
  rt::add_function(m, &kTranslateProgram);
  rt::register_stage(rt::Stage::translator, m.attr(kTranslateProgram.ml_name), translate_stage);
}

}  // namespace velmora::bind::translate
