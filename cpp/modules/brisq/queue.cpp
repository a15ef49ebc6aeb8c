// InstructionQ: the program list, its variable registers and the emitters
// that append one command record each.
#include "module_parts.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::brisq {

// defined here, before the method table that reads them
const rt::Signature kQEvlpGaussian{"evlp_gaussian", "$self, /, width, srate=8000000000.0",
    "Declare a Gaussian envelope of the given width."};
const rt::Signature kQEvlpCospulse{"evlp_cospulse", "$self, /, width",
    "Declare a cosine-pulse envelope of the given width."};
const rt::Signature kQEvlpSquare{"evlp_square", "$self, /, width",
    "Declare a square envelope of the given width."};

// In every signature here the parameter order is a contract with the handler: bind_args fills its
// out pointers by position, so reordering parameters means reordering the pointers in the matching
// q_ function.
const rt::Signature kQInit{"__init__", "$self, /, freqs=None, envelopes=None",
    "An empty queue; frames and envelopes given are declared in order."};
const rt::Signature kQExit{"__exit__", "$self, /, exc_type, exc_val, exc_tb",
    "Nothing to undo; an exception goes on."};
const rt::Signature kQInsFrame{"ins_frame", "$self, /, freq, idx=None",
    "Refused here: frames belong to the channel."};
const rt::Signature kQInsEnvelope{"ins_envelope", "$self, /, envelope, idx=None",
    "Refused here: envelopes belong to the channel."};
const rt::Signature kQAppendIns{"_append_ins", "$self, /, cmd",
    "Append a record or a block to the program."};
const rt::Signature kQMapVar{"_map_var", "$self, /, var",
    "The register of a variable name, taking the next free one for a new name."};
const rt::Signature kQInsVariable{"ins_variable", "$self, /, reg, value",
    "Append: set the variable to the value."};
const rt::Signature kQInsAdd{"ins_add", "$self, /, reg, value",
    "Append: add the value to the variable."};
const rt::Signature kQResetFrame{"ins_reset_frame", "$self, /, flag, frame",
    "Append a frame reset ('all', 'single' or 'phase')."};
const rt::Signature kQIncPhase{"inc_phase", "$self, /, frame, phase",
    "Append a phase step of a frame, in radians."};
const rt::Signature kQPlayWave{"play_wave", "$self, /, wave, amp=1, freq=0, phase=0",
    "Append a play of a signal."};
const rt::Signature kQPlayZero{"play_zero", "$self, /, width",
    "Append an idle time in seconds."};
const rt::Signature kQCapture{"capture", "$self, /, width, delay=0",
    "Append a capture window, in seconds."};

namespace {

constexpr long kMaxVariables = 16;

py::object fresh_empty(PyObject *given) {
  // A null pointer or None becomes a new empty list, so callers can iterate without a special
  // case; anything else is passed on as the same object, not copied.
  if (given == nullptr || given == Py_None) return steal(PyList_New(0));
  return borrow(given);
}

// self.<method>(item) for every item of an iterable
void define_each(PyObject *self, PyObject *items, PyObject *method) {
  py::object it = steal(PyObject_GetIter(items));
  // PyIter_Next hands over a new reference, taken by item at once so that it is released even when
  // the method call throws.
  while (PyObject *raw = PyIter_Next(it.ptr())) {
    py::object item = steal(raw);
    call_method(self, method, item.ptr());
  }
  // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
  // apart. Without this test an iterable that raises halfway would look like a shorter one.
  if (PyErr_Occurred()) throw_py();
}

// Build a record with a fresh tag, append it through _append_ins, return it.
py::object emit(PyObject *self, PyObject *cls, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  // The tag is drawn first because the record is built around it. Appending goes through the
  // _append_ins attribute rather than straight into i_set, so an overriding class sees each
  // record, and the built-in version also updates last_ins, which end() relies on. If building the
  // record throws, nothing has been appended.
  py::object tag = fresh_tag(self);
  py::object rec = make_record(cls, tag.ptr(), fields);
  call_method(self, st().n._append_ins, rec.ptr());
  return rec;
}

PyObject *q_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *freqs, *envelopes;
    bind_args(kQInit, args, nargs, kw, &freqs, &envelopes);
    return queue_init(self, freqs, envelopes);
  });
}

// Returns a new reference to the same object, so the name bound by a with statement is the queue
// itself and not a copy.
PyObject *q_enter(PyObject *self, PyObject *) { return Py_NewRef(self); }

PyObject *q_exit(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *a, *b, *c;
    // The three values are not used, but binding them still enforces the argument count and names.
    // The None returned below is falsy, which is what lets an exception leave the with block.
    bind_args(kQExit, args, nargs, kw, &a, &b, &c);
    return py::none();
  });
}

PyObject *q_clear(PyObject *self, PyObject *) {
  return guarded([&] {
    queue_clear(self);
    return py::none();
  });
}

PyObject *q_length(PyObject *self, void *) {
  return guarded([&] {
    py::object items = rt::attr(self, st().n.i_set);
    // Asks the object for its size through the generic protocol, so i_set need not be an exact
    // list. A nested block adds 1 however many records it holds.
    Py_ssize_t n = PyObject_Size(items.ptr());
    if (n < 0) throw_py();
    return steal(PyLong_FromSsize_t(n));
  });
}

PyObject *q_ins_frame(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&]() -> py::object {
    PyObject *freq, *idx;
    // Binding comes before the refusal, so a malformed call is reported as an argument error and
    // only a well-formed one gets the RuntimeError. The lambda names its return type because raise
    // never returns and leaves nothing to deduce it from.
    bind_args(kQInsFrame, args, nargs, kw, &freq, &idx);
    raise(PyExc_RuntimeError, "Cannot create a new frame in the branch");
  });
}

PyObject *q_ins_envelope(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&]() -> py::object {
    PyObject *envelope, *idx;
    bind_args(kQInsEnvelope, args, nargs, kw, &envelope, &idx);
    raise(PyExc_RuntimeError, "Cannot create a new envelope in the branch");
  });
}

PyObject *q_append_ins(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *cmd;
    bind_args(kQAppendIns, args, nargs, kw, &cmd);
    const Names &n = st().n;
    // last_ins follows every append, blocks included, so it names the newest item whatever its
    // kind; end() reads it to decide whether a wait is still needed. cmd is stored as given, with
    // no type check.
    rt::set_attr(self, n.last_ins, cmd);
    py::object items = rt::attr(self, n.i_set);
    list_append(items.ptr(), cmd);
    return py::none();
  });
}

// symbol_idx holds the last register handed out and starts at -1. The first new name therefore
// gets 0, the second 1 and the sixteenth 15; a seventeenth would get 16 and is refused. A name
// already in symbol_set returns its stored register and leaves the counter alone, so one name
// keeps one register until the queue is cleared or initialised again.
py::object map_var(PyObject *self, PyObject *var) {
  const Names &n = st().n;
  py::object table = rt::attr(self, n.symbol_set);
  // Three outcomes: 1 found, 0 not found, -1 an error, for example an unhashable name looked up in
  // a dict.
  int has = PySequence_Contains(table.ptr(), var);
  if (has < 0) throw_py();
  if (has) return steal(PyObject_GetItem(table.ptr(), var));
  py::object idx = rt::attr(self, n.symbol_idx);
  py::object next = steal(PyNumber_Add(idx.ptr(), st().one));
  rt::set_attr(self, n.symbol_idx, next);
  int full = PyObject_RichCompareBool(next.ptr(), st().sixteen, Py_GE);
  if (full < 0) throw_py();
  if (full) raise(PyExc_RuntimeError, "Up to 16 variables can be configured");
  // The name enters the table only after the limit test, so a refused name is never found there by
  // a later lookup.
  if (PyObject_SetItem(table.ptr(), var, next.ptr()) < 0) throw_py();
  return next;
}

PyObject *q_map_var(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *var;
    bind_args(kQMapVar, args, nargs, kw, &var);
    return map_var(self, var);
  });
}

PyObject *q_wait(PyObject *self, PyObject *) {
  // With no fields given, the record is constructed from its tag alone.
  return guarded([&] { return emit(self, st().QInsWait, {}); });
}

PyObject *q_end(PyObject *self, PyObject *) {
  return guarded([&] {
    const State &s = st();
    py::object last = rt::attr(self, s.n.last_ins);
    // Guarantees a wait directly before the end without doubling one: after play, end it appends
    // wait and end, after play, wait only the end. On a new queue last_ins is None, which is no
    // wait, so one is added too. The wait is called by name, so an override applies; only the end
    // record is returned.
    if (!is_instance(last.ptr(), s.QInsWait)) call_method(self, s.n.wait);
    return emit(self, s.QInsEnd, {});
  });
}

PyObject *q_wait_for_trigger(PyObject *self, PyObject *) {
  return guarded([&] {
    const State &s = st();
    py::object first = rt::attr(self, s.n.is_first_trig);
    // The flag starts out True, so the first trigger wait is appended alone and each later one is
    // preceded by a wait. Two calls on a new queue give: trigger, wait, trigger. clear() sets the
    // flag again, so the next trigger counts as the first.
    if (!truth(first.ptr())) call_method(self, s.n.wait);
    rt::set_attr(self, s.n.is_first_trig, Py_False);
    return emit(self, s.QInsWaitTrig, {});
  });
}

PyObject *q_play_zero(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *width;
    bind_args(kQPlayZero, args, nargs, kw, &width);
    // The width goes into the record as given; nothing here converts it or checks its range.
    return emit(self, st().QInsPlayZero, {{st().n.width, width}});
  });
}

PyObject *q_play_wave(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    const State &s = st();
    const Names &n = s.n;
    PyObject *wave, *amp, *freq, *phase;
    bind_args(kQPlayWave, args, nargs, kw, &wave, &amp, &freq, &phase);
    if (!is_instance(wave, s.Signal)) {
      // The message is built as a Python str and raised with raise_obj, so a class name with any
      // characters survives; the type's own str() is used, not that of the value.
      py::object cls = str_of(reinterpret_cast<PyObject *>(Py_TYPE(wave)));
      raise_obj(PyExc_RuntimeError, concat({text("The parameter wave should be Signal, not "), cls}).ptr());
    }
    // The record refers to its frame and envelope by tag, not by object, so both must already
    // carry one. The py::object locals own the tags while emit uses the raw pointers; reading them
    // inline would leave those pointers dangling.
    py::object fr = rt::attr(wave, n.frame);
    py::object frame_tag = rt::attr(fr.ptr(), n.tag);
    py::object env = rt::attr(wave, n.envelope);
    py::object env_tag = rt::attr(env.ptr(), n.tag);
    return emit(self, s.QInsPlayWave,
                {{n.frame, frame_tag.ptr()},
                 {n.envelop, env_tag.ptr()},
                 {n.amp, amp},
                 {n.attach_freq, freq},
                 {n.attach_phase, phase}});
  });
}

PyObject *q_inc_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *frame, *phase;
    bind_args(kQIncPhase, args, nargs, kw, &frame, &phase);
    const Names &n = st().n;
    py::object frame_tag = rt::attr(frame, n.tag);
    // Fields are listed in the order the record class declares them, as make_record requires;
    // phase comes before frame although the method takes frame first.
    return emit(self, st().QInsIncPhase, {{n.phase, phase}, {n.frame, frame_tag.ptr()}});
  });
}

PyObject *q_reset_frame(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *flag, *frame;
    bind_args(kQResetFrame, args, nargs, kw, &flag, &frame);
    const Names &n = st().n;
    py::object frame_tag = rt::attr(frame, n.tag);
    // The flag becomes the record's type field unchanged; its text is not compared here with the
    // accepted words.
    return emit(self, st().QInsResetF, {{n.type, flag}, {n.frame, frame_tag.ptr()}});
  });
}

// ins_variable / ins_add: the value as an int, the name exactly a str, the
// register from the program's one variable table.
py::object emit_mov(PyObject *self, const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs, PyObject *kw,
                    PyObject *type) {
  PyObject *reg, *value;
  bind_args(sig, args, nargs, kw, &reg, &value);
  py::object v;
  // An exact int is kept as it is. Other numbers go through int conversion: 2.7 becomes 2 and True
  // becomes 1. A str is not a number to PyNumber_Check, so "5" is refused rather than parsed.
  if (PyLong_CheckExact(value)) {
    v = borrow(value);
  } else {
    if (!PyNumber_Check(value)) rt::raise_arg_type("value", "int", value);
    v = steal(PyNumber_Long(value));
  }
  if (!PyUnicode_CheckExact(reg)) rt::raise_arg_type("reg", "str", reg);
  const Names &n = st().n;
  // The register is looked up on the channel when self is a block, so a name used inside and
  // outside an IF or loop means the same register. The record itself is still appended to self,
  // the block.
  py::object top = top_channel(self);
  py::object r = call_method(top.ptr(), n._map_var, reg);
  return emit(self, st().QInsMov, {{n.reg, r.ptr()}, {n.value, v.ptr()}, {n.type, type}});
}

PyObject *q_ins_variable(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  // Differs from ins_add only in the text stored in the record's type field, which is what
  // distinguishes setting from adding.
  return guarded([&] { return emit_mov(self, kQInsVariable, args, nargs, kw, st().n.s_eq); });
}

PyObject *q_ins_add(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] { return emit_mov(self, kQInsAdd, args, nargs, kw, st().n.s_plus); });
}

PyObject *q_capture(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *width, *delay;
    bind_args(kQCapture, args, nargs, kw, &width, &delay);
    const Names &n = st().n;
    return emit(self, st().QInsCapture, {{n.width, width}, {n.probe_delay, delay}});
  });
}

// Rows using FAST receive positional and keyword arguments for bind_args; METH_NOARGS rows get an
// unused second parameter. The null row at the end marks where the table stops and must stay last.
PyMethodDef queue_methods[] = {
    kQInit.def(cfunc(q_init), FAST),
    {"__enter__", cfunc(q_enter), METH_NOARGS, "__enter__($self, /)\n--\n\nThe queue itself."},
    kQExit.def(cfunc(q_exit), FAST),
    {"clear", cfunc(q_clear), METH_NOARGS,
     "clear($self, /)\n--\n\nEmpty the program and the variables; frames and envelopes stay."},
    kQInsFrame.def(cfunc(q_ins_frame), FAST),
    kQInsEnvelope.def(cfunc(q_ins_envelope), FAST),
    kQEvlpGaussian.def(cfunc(q_evlp_gaussian), FAST),
    kQEvlpCospulse.def(cfunc(q_evlp_cospulse), FAST),
    kQEvlpSquare.def(cfunc(q_evlp_square), FAST),
    kQAppendIns.def(cfunc(q_append_ins), FAST),
    kQMapVar.def(cfunc(q_map_var), FAST),
    {"wait_for_trigger", cfunc(q_wait_for_trigger), METH_NOARGS,
     "wait_for_trigger($self, /)\n--\n\nAppend a trigger wait (after a wait but for the first)."},
    kQInsVariable.def(cfunc(q_ins_variable), FAST),
    kQInsAdd.def(cfunc(q_ins_add), FAST),
    kQResetFrame.def(cfunc(q_reset_frame), FAST),
    kQIncPhase.def(cfunc(q_inc_phase), FAST),
    kQPlayWave.def(cfunc(q_play_wave), FAST),
    kQPlayZero.def(cfunc(q_play_zero), FAST),
    {"wait", cfunc(q_wait), METH_NOARGS, "wait($self, /)\n--\n\nAppend a wait."},
    {"end", cfunc(q_end), METH_NOARGS, "end($self, /)\n--\n\nAppend an end (after a wait when needed)."},
    kQCapture.def(cfunc(q_capture), FAST),
    {"_compile", cfunc(q_compile_flat), METH_NOARGS,
     "_compile($self, /)\n--\n\nThe program flattened: copies of records, blocks lowered in place."},
    {"compile", cfunc(q_compile), METH_NOARGS,
     "compile($self, /)\n--\n\nThe flat command list of the queue, definitions first, closed by a wait and an end."},
    {"lookup", cfunc(q_lookup), METH_NOARGS,
     "lookup($self, /)\n--\n\nPrint the compiled list as a JSON array of record texts."},
    {nullptr, nullptr, 0, nullptr}};

// The null setter makes length read-only from Python; the value is computed from i_set on each
// read.
PyGetSetDef queue_getsets[] = {
    {"length", q_length, nullptr, "Number of items in the program (a block counts as one).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

py::object queue_init(PyObject *self, PyObject *freqs, PyObject *envelopes) {
  const Names &n = st().n;
  py::object fs = fresh_empty(freqs);
  py::object es = fresh_empty(envelopes);
  // Every attribute is in place before the first define_each, because ins_frame and ins_envelope
  // run on self and may read them. On a plain queue those two methods refuse, so a non-empty freqs
  // or envelopes raises here; a class that overrides them can accept the items.
  rt::set_attr(self, n.i_set, steal(PyList_New(0)));
  rt::set_attr(self, n.f_set, steal(PyDict_New()));
  rt::set_attr(self, n.e_set, steal(PyDict_New()));
  rt::set_attr(self, n.symbol_set, steal(PyDict_New()));
  rt::set_attr(self, n.symbol_idx, st().minus_one);
  rt::set_attr(self, n.is_first_trig, Py_True);
  rt::set_attr(self, n.last_ins, Py_None);
  define_each(self, fs.ptr(), n.ins_frame);
  define_each(self, es.ptr(), n.ins_envelope);
  return py::none();
}

void queue_clear(PyObject *self) {
  const Names &n = st().n;
  py::object items = rt::attr(self, n.i_set);
  // Both routes empty the existing container instead of replacing it, so anyone else holding i_set
  // sees it emptied too. The slice end is clamped to the list's length, which makes this cover all
  // items.
  if (PyList_CheckExact(items.ptr())) {
    if (PyList_SetSlice(items.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw_py();
  } else {
    call_method(items.ptr(), n.clear);
  }
  // Table and counter are reset together: with the counter back at -1 the next new name gets
  // register 0, which would collide with old entries if the table were kept.
  rt::set_attr(self, n.symbol_set, steal(PyDict_New()));
  rt::set_attr(self, n.symbol_idx, st().minus_one);
  rt::set_attr(self, n.is_first_trig, Py_True);
}

void create_queue(py::module_ &m) {
  State &s = st();
  // GenTagMixin must already be in State, as it is the base class that supplies generate_tag to
  // the queue.
  py::object q = make_class("InstructionQ", py::make_tuple(borrow(s.GenTagMixin)),
                            "A queue of command records and nested blocks: the program of a branch.");
  add_methods(q.ptr(), queue_methods);
  rt::add_class_signature(q);
  add_getsets(q.ptr(), queue_getsets);
  // The extra reference belongs to State, which lives for the process, so the raw pointer stays
  // valid even if the module attribute is deleted.
  s.InstructionQ = q.inc_ref().ptr();
  m.attr("InstructionQ") = q;
}

py::object top_channel(PyObject *self) {
  // Takes a single step: a block yields whatever its channel attribute holds, and any other queue
  // yields itself. The result is an owned reference in both cases.
  if (is_instance(self, st().block_types)) return rt::attr(self, st().n.channel);
  return borrow(self);
}

}  // namespace velmora::bind::brisq
