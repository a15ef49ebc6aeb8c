// InstructionQ: the program list, its variable registers and the emitters
// that append one command record each.
#include "module_parts.h"
#include "runtime/pyclass.h"
#include "runtime/helpers.h"

namespace velmora::bind::brisq {

namespace {

constexpr long kMaxVariables = 16;

py::object fresh_empty(PyObject *given) {
  if (given == nullptr || given == Py_None) return steal(PyList_New(0));
  return borrow(given);
}

// self.<method>(item) for every item of an iterable
void define_each(PyObject *self, PyObject *items, PyObject *method) {
  py::object it = steal(PyObject_GetIter(items));
  while (PyObject *raw = PyIter_Next(it.ptr())) {
    py::object item = steal(raw);
    call_method(self, method, item.ptr());
  }
  if (PyErr_Occurred()) throw_py();
}

// Build a record with a fresh tag, append it through _append_ins, return it.
py::object emit(PyObject *self, PyObject *cls, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  py::object tag = fresh_tag(self);
  py::object rec = make_record(cls, tag.ptr(), fields);
  call_method(self, st().n._append_ins, rec.ptr());
  return rec;
}

PyObject *q_init(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"freqs", "envelopes", nullptr};
    PyObject *freqs = Py_None, *envelopes = Py_None;
    parse(args, kw, "|OO:__init__", names, &freqs, &envelopes);
    return queue_init(self, freqs, envelopes);
  });
}

PyObject *q_enter(PyObject *self, PyObject *) { return Py_NewRef(self); }

PyObject *q_exit(PyObject *, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"exc_type", "exc_val", "exc_tb", nullptr};
    PyObject *a, *b, *c;
    parse(args, kw, "OOO:__exit__", names, &a, &b, &c);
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
    Py_ssize_t n = PyObject_Size(items.ptr());
    if (n < 0) throw_py();
    return steal(PyLong_FromSsize_t(n));
  });
}

PyObject *q_ins_frame(PyObject *, PyObject *args, PyObject *kw) {
  return guarded([&]() -> py::object {
    static const char *names[] = {"freq", "idx", nullptr};
    PyObject *freq, *idx = Py_None;
    parse(args, kw, "O|O:ins_frame", names, &freq, &idx);
    raise(PyExc_RuntimeError, "Cannot create a new frame in the branch");
  });
}

PyObject *q_ins_envelope(PyObject *, PyObject *args, PyObject *kw) {
  return guarded([&]() -> py::object {
    static const char *names[] = {"envelope", "idx", nullptr};
    PyObject *envelope, *idx = Py_None;
    parse(args, kw, "O|O:ins_envelope", names, &envelope, &idx);
    raise(PyExc_RuntimeError, "Cannot create a new envelope in the branch");
  });
}

PyObject *q_append_ins(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"cmd", nullptr};
    PyObject *cmd;
    parse(args, kw, "O:_append_ins", names, &cmd);
    const Names &n = st().n;
    rt::set_attr(self, n.last_ins, cmd);
    py::object items = rt::attr(self, n.i_set);
    list_append(items.ptr(), cmd);
    return py::none();
  });
}

py::object map_var(PyObject *self, PyObject *var) {
  const Names &n = st().n;
  py::object table = rt::attr(self, n.symbol_set);
  int has = PySequence_Contains(table.ptr(), var);
  if (has < 0) throw_py();
  if (has) return steal(PyObject_GetItem(table.ptr(), var));
  py::object idx = rt::attr(self, n.symbol_idx);
  py::object next = steal(PyNumber_Add(idx.ptr(), st().one));
  rt::set_attr(self, n.symbol_idx, next);
  int full = PyObject_RichCompareBool(next.ptr(), st().sixteen, Py_GE);
  if (full < 0) throw_py();
  if (full) raise(PyExc_RuntimeError, "Up to 16 variables can be configured");
  if (PyObject_SetItem(table.ptr(), var, next.ptr()) < 0) throw_py();
  return next;
}

PyObject *q_map_var(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"var", nullptr};
    PyObject *var;
    parse(args, kw, "O:_map_var", names, &var);
    return map_var(self, var);
  });
}

PyObject *q_wait(PyObject *self, PyObject *) {
  return guarded([&] { return emit(self, st().QInsWait, {}); });
}

PyObject *q_end(PyObject *self, PyObject *) {
  return guarded([&] {
    const State &s = st();
    py::object last = rt::attr(self, s.n.last_ins);
    if (!is_instance(last.ptr(), s.QInsWait)) call_method(self, s.n.wait);
    return emit(self, s.QInsEnd, {});
  });
}

PyObject *q_wait_for_trigger(PyObject *self, PyObject *) {
  return guarded([&] {
    const State &s = st();
    py::object first = rt::attr(self, s.n.is_first_trig);
    if (!truth(first.ptr())) call_method(self, s.n.wait);
    rt::set_attr(self, s.n.is_first_trig, Py_False);
    return emit(self, s.QInsWaitTrig, {});
  });
}

PyObject *q_play_zero(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"width", nullptr};
    PyObject *width;
    parse(args, kw, "O:play_zero", names, &width);
    return emit(self, st().QInsPlayZero, {{st().n.width, width}});
  });
}

PyObject *q_play_wave(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"wave", "amp", "freq", "phase", nullptr};
    const State &s = st();
    const Names &n = s.n;
    PyObject *wave, *amp = s.one, *freq = s.zero, *phase = s.zero;
    parse(args, kw, "O|OOO:play_wave", names, &wave, &amp, &freq, &phase);
    if (!is_instance(wave, s.Signal)) {
      py::object cls = str_of(reinterpret_cast<PyObject *>(Py_TYPE(wave)));
      raise_obj(PyExc_RuntimeError, concat({text("The parameter wave should be Signal, not "), cls}).ptr());
    }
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

PyObject *q_inc_phase(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"frame", "phase", nullptr};
    PyObject *frame, *phase;
    parse(args, kw, "OO:inc_phase", names, &frame, &phase);
    const Names &n = st().n;
    py::object frame_tag = rt::attr(frame, n.tag);
    return emit(self, st().QInsIncPhase, {{n.phase, phase}, {n.frame, frame_tag.ptr()}});
  });
}

PyObject *q_reset_frame(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"flag", "frame", nullptr};
    PyObject *flag, *frame;
    parse(args, kw, "OO:ins_reset_frame", names, &flag, &frame);
    const Names &n = st().n;
    py::object frame_tag = rt::attr(frame, n.tag);
    return emit(self, st().QInsResetF, {{n.type, flag}, {n.frame, frame_tag.ptr()}});
  });
}

// ins_variable / ins_add: the value as an int, the name exactly a str, the
// register from the program's one variable table.
py::object emit_mov(PyObject *self, PyObject *args, PyObject *kw, const char *fmt, PyObject *type) {
  static const char *names[] = {"reg", "value", nullptr};
  PyObject *reg, *value;
  parse(args, kw, fmt, names, &reg, &value);
  py::object v;
  if (PyLong_CheckExact(value)) {
    v = borrow(value);
  } else {
    if (!PyNumber_Check(value)) rt::raise_arg_type("value", "int", value);
    v = steal(PyNumber_Long(value));
  }
  if (!PyUnicode_CheckExact(reg)) rt::raise_arg_type("reg", "str", reg);
  const Names &n = st().n;
  py::object top = top_channel(self);
  py::object r = call_method(top.ptr(), n._map_var, reg);
  return emit(self, st().QInsMov, {{n.reg, r.ptr()}, {n.value, v.ptr()}, {n.type, type}});
}

PyObject *q_ins_variable(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] { return emit_mov(self, args, kw, "OO:ins_variable", st().n.s_eq); });
}

PyObject *q_ins_add(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] { return emit_mov(self, args, kw, "OO:ins_add", st().n.s_plus); });
}

PyObject *q_capture(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"width", "delay", nullptr};
    PyObject *width, *delay = st().zero;
    parse(args, kw, "O|O:capture", names, &width, &delay);
    const Names &n = st().n;
    return emit(self, st().QInsCapture, {{n.width, width}, {n.probe_delay, delay}});
  });
}

PyMethodDef queue_methods[] = {
    {"__init__", cfunc(q_init), KW,
     "__init__($self, /, freqs=None, envelopes=None)\n--\n\nAn empty queue; frames and envelopes given are declared "
     "in order."},
    {"__enter__", cfunc(q_enter), METH_NOARGS, "__enter__($self, /)\n--\n\nThe queue itself."},
    {"__exit__", cfunc(q_exit), KW,
     "__exit__($self, /, exc_type, exc_val, exc_tb)\n--\n\nNothing to undo; an exception goes on."},
    {"clear", cfunc(q_clear), METH_NOARGS,
     "clear($self, /)\n--\n\nEmpty the program and the variables; frames and envelopes stay."},
    {"ins_frame", cfunc(q_ins_frame), KW,
     "ins_frame($self, /, freq, idx=None)\n--\n\nRefused here: frames belong to the channel."},
    {"ins_envelope", cfunc(q_ins_envelope), KW,
     "ins_envelope($self, /, envelope, idx=None)\n--\n\nRefused here: envelopes belong to the channel."},
    {"evlp_gaussian", cfunc(q_evlp_gaussian), KW,
     "evlp_gaussian($self, /, width, srate=8000000000.0)\n--\n\nDeclare a Gaussian envelope of the given width."},
    {"evlp_cospulse", cfunc(q_evlp_cospulse), KW,
     "evlp_cospulse($self, /, width)\n--\n\nDeclare a cosine-pulse envelope of the given width."},
    {"evlp_square", cfunc(q_evlp_square), KW,
     "evlp_square($self, /, width)\n--\n\nDeclare a square envelope of the given width."},
    {"_append_ins", cfunc(q_append_ins), KW,
     "_append_ins($self, /, cmd)\n--\n\nAppend a record or a block to the program."},
    {"_map_var", cfunc(q_map_var), KW,
     "_map_var($self, /, var)\n--\n\nThe register of a variable name, taking the next free one for a new name."},
    {"wait_for_trigger", cfunc(q_wait_for_trigger), METH_NOARGS,
     "wait_for_trigger($self, /)\n--\n\nAppend a trigger wait (after a wait but for the first)."},
    {"ins_variable", cfunc(q_ins_variable), KW,
     "ins_variable($self, /, reg, value)\n--\n\nAppend: set the variable to the value."},
    {"ins_add", cfunc(q_ins_add), KW, "ins_add($self, /, reg, value)\n--\n\nAppend: add the value to the variable."},
    {"ins_reset_frame", cfunc(q_reset_frame), KW,
     "ins_reset_frame($self, /, flag, frame)\n--\n\nAppend a frame reset ('all', 'single' or 'phase')."},
    {"inc_phase", cfunc(q_inc_phase), KW,
     "inc_phase($self, /, frame, phase)\n--\n\nAppend a phase step of a frame, in radians."},
    {"play_wave", cfunc(q_play_wave), KW,
     "play_wave($self, /, wave, amp=1, freq=0, phase=0)\n--\n\nAppend a play of a signal."},
    {"play_zero", cfunc(q_play_zero), KW, "play_zero($self, /, width)\n--\n\nAppend an idle time in seconds."},
    {"wait", cfunc(q_wait), METH_NOARGS, "wait($self, /)\n--\n\nAppend a wait."},
    {"end", cfunc(q_end), METH_NOARGS, "end($self, /)\n--\n\nAppend an end (after a wait when needed)."},
    {"capture", cfunc(q_capture), KW,
     "capture($self, /, width, delay=0)\n--\n\nAppend a capture window, in seconds."},
    {"_compile", cfunc(q_compile_flat), METH_NOARGS,
     "_compile($self, /)\n--\n\nThe program flattened: copies of records, blocks lowered in place."},
    {"compile", cfunc(q_compile), METH_NOARGS,
     "compile($self, /)\n--\n\nThe flat command list of the queue, definitions first, closed by a wait and an end."},
    {"lookup", cfunc(q_lookup), METH_NOARGS,
     "lookup($self, /)\n--\n\nPrint the compiled list as a JSON array of record texts."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef queue_getsets[] = {
    {"length", q_length, nullptr, "Number of items in the program (a block counts as one).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

py::object queue_init(PyObject *self, PyObject *freqs, PyObject *envelopes) {
  const Names &n = st().n;
  py::object fs = fresh_empty(freqs);
  py::object es = fresh_empty(envelopes);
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
  if (PyList_CheckExact(items.ptr())) {
    if (PyList_SetSlice(items.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw_py();
  } else {
    call_method(items.ptr(), n.clear);
  }
  rt::set_attr(self, n.symbol_set, steal(PyDict_New()));
  rt::set_attr(self, n.symbol_idx, st().minus_one);
  rt::set_attr(self, n.is_first_trig, Py_True);
}

void create_queue(py::module_ &m) {
  State &s = st();
  py::object q = make_class("InstructionQ", py::make_tuple(borrow(s.GenTagMixin)),
                            "A queue of command records and nested blocks: the program of a branch.");
  add_methods(q.ptr(), queue_methods);
  rt::add_class_signature(q);
  add_getsets(q.ptr(), queue_getsets);
  s.InstructionQ = q.inc_ref().ptr();
  m.attr("InstructionQ") = q;
}

py::object top_channel(PyObject *self) {
  if (is_instance(self, st().block_types)) return rt::attr(self, st().n.channel);
  return borrow(self);
}

}  // namespace velmora::bind::brisq
