// InsChannel: the queue of one output channel. It declares frames and
// envelopes at chosen indices and opens the IF, ELSE and loop blocks.
#include "module_parts.h"

namespace velmora::bind::brisq {

// Gives a channel queue its methods for declaring frames and envelopes and for opening blocks,
// along with the initialisation that the block classes share. A new IF or loop block is appended
// to the queue it was opened on but bound to the top-level channel. An IF block also goes on that
// queue's if_stack, from which ins_else takes the newest and links the pair both ways. The block
// classes derive from InsChannel and inherit these methods, so create_channel has to run before
// create_blocks.
const rt::Signature kChInit{"__init__", "$self, /, freqs=None, envelopes=None",
    "A channel queue; the frames and envelopes given take indices 0, 1, 2, ..."};
const rt::Signature kChInsFrame{"ins_frame", "$self, /, freq, idx=None",
    "Declare a frame at idx (after the largest by default)."};
const rt::Signature kChInsEnvelope{"ins_envelope", "$self, /, envelope, idx=None",
    "Declare an envelope at idx (after the largest by default)."};
const rt::Signature kChInsIf{"ins_if", "$self, /, formula",
    "Open an IF block on a condition such as 'a == 1' or 'FREQ_0 == 1'."};
const rt::Signature kChInsLoop{"ins_loop", "$self, /, times",
    "Open a loop block run `times` times."};

namespace {

PyObject *ch_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    channel_init_args(self, kChInit, args, nargs, kw);
    return py::none();
  });
}

PyObject *ch_clear(PyObject *self, PyObject *) {
  return guarded([&] {
    queue_clear(self);
    // Without this reset, clearing a channel in the middle of a loop would leave ins_loop refusing
    // new loops.
    rt::set_attr(self, st().n.looping, Py_False);
    return py::none();
  });
}

// ins_frame / ins_envelope: a handle of `cls` at idx in the table.
py::object declare(PyObject *self, PyObject *cls, PyObject *table_name, PyObject *content, PyObject *idx_arg,
                   const char *branch_refusal, const char *idx_refusal) {
  // Blocks inherit ins_frame and ins_envelope, so they are turned away here, before any table is
  // touched.
  if (is_instance(self, st().block_types)) raise(PyExc_RuntimeError, branch_refusal);
  py::object table = rt::attr(self, table_name);
  py::object idx = borrow(idx_arg);
  if (idx.ptr() == Py_None) {
    // The default follows the largest index, not the number of entries: a table holding 0 and 4
    // gives 5. An empty table is handled apart, because max() raises on one.
    if (truth(table.ptr())) {
      py::object largest = call(st().builtin_max, table.ptr());
      idx = steal(PyNumber_Add(largest.ptr(), st().one));
    } else {
      idx = borrow(st().zero);
    }
  }
  // Every int passes, including negative ones and bool, so True counts as index 1. The refusal
  // shows the offending value.
  if (!PyLong_Check(idx.ptr())) raise_obj(PyExc_ValueError, concat({text(idx_refusal), str_of(idx.ptr())}).ptr());
  PyObject *argv[] = {self, idx.ptr(), content};
  py::object handle = steal(PyObject_Vectorcall(cls, argv, 3, nullptr));
  // Stored only once the handle has been built, so a failing constructor leaves the table as it
  // was. An index already in use gets the new handle.
  if (PyObject_SetItem(table.ptr(), idx.ptr(), handle.ptr()) < 0) throw_py();
  return handle;
}

PyObject *ch_ins_frame(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *freq, *idx;
    bind_args(kChInsFrame, args, nargs, kw, &freq, &idx);
    return declare(self, st().Frame, st().n.f_set, freq, idx, "Cannot create a new frame in the branch",
                   "frame的idx应为整数，而不是");
  });
}

PyObject *ch_ins_envelope(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *envelope, *idx;
    bind_args(kChInsEnvelope, args, nargs, kw, &envelope, &idx);
    return declare(self, st().Envelope, st().n.e_set, envelope, idx, "Cannot create a new envelope in the branch",
                   "envelop的idx应为整数，而不是");
  });
}

PyObject *ch_ins_if(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *formula;
    bind_args(kChInsIf, args, nargs, kw, &formula);
    const State &s = st();
    const Names &n = s.n;
    // Blocks opened inside other blocks are bound to the top-level channel as well, where
    // set_formula looks up the variables.
    py::object top = top_channel(self);
    py::object block = call_method(s.InsIF, n.from_channel, top.ptr());
    // Set before the block is queued, so a bad formula raises without leaving a half-made block in
    // the program.
    rt::set_attr(block.ptr(), n.formula, formula);
    // Appended to `self`, which may itself be a block, so nested blocks end up in the body that
    // opened them.
    call_method(self, n._append_ins, block.ptr());
    py::object stack = rt::attr(self, n.if_stack);
    list_append(stack.ptr(), block.ptr());
    return block;
  });
}

PyObject *ch_ins_else(PyObject *self, PyObject *) {
  return guarded([&] {
    const State &s = st();
    const Names &n = s.n;
    py::object last = rt::attr(self, n.last_ins);
    // The newest command of this queue must be the IF block; a command queued in between rules out
    // an ELSE.
    if (!is_instance(last.ptr(), s.InsIF)) {
      py::object cls = str_of(reinterpret_cast<PyObject *>(Py_TYPE(last.ptr())));
      raise_obj(PyExc_RuntimeError, concat({text("The last call of ins_else must be ins_if, not "), cls}).ptr());
    }
    py::object stack = rt::attr(self, n.if_stack);
    // The ELSE block is not queued, so the IF block is still last_ins on a second call. If no
    // other IF block is open, the empty stack refuses that call.
    if (!truth(stack.ptr())) raise(PyExc_RuntimeError, "Please call if before calling else");
    py::object top = top_channel(self);
    py::object if_block = call_method(stack.ptr(), n.pop);
    py::object else_block = call_method(s.InsElse, n.from_channel, top.ptr());
    rt::set_attr(else_block.ptr(), n._if, if_block);
    // This link is how the ELSE commands reach the program: if_compile reads ins_else and lowers
    // that block along with its own body.
    rt::set_attr(if_block.ptr(), n.ins_else, else_block);
    return else_block;
  });
}

PyObject *ch_ins_loop(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *times;
    bind_args(kChInsLoop, args, nargs, kw, &times);
    const State &s = st();
    const Names &n = s.n;
    py::object looping = rt::attr(self, n.looping);
    if (truth(looping.ptr())) raise(PyExc_RuntimeError, "The current object is already in the loop");
    // Checked before the block is made, so a refused count leaves the queue unchanged.
    check_loop_count(times);
    py::object top = top_channel(self);
    py::object block = call_method(s.InsLoop, n.from_channel, top.ptr());
    rt::set_attr(block.ptr(), n.times, times);
    call_method(self, n._append_ins, block.ptr());
    return block;
  });
}

PyMethodDef channel_methods[] = {
    kChInit.def(cfunc(ch_init), FAST),
    {"clear", cfunc(ch_clear), METH_NOARGS,
     "clear($self, /)\n--\n\nEmpty the program and the variables and leave any loop; frames, envelopes and open IF "
     "blocks stay."},
    kChInsFrame.def(cfunc(ch_ins_frame), FAST),
    kChInsEnvelope.def(cfunc(ch_ins_envelope), FAST),
    kChInsIf.def(cfunc(ch_ins_if), FAST),
    {"ins_else", cfunc(ch_ins_else), METH_NOARGS,
     "ins_else($self, /)\n--\n\nOpen the ELSE block of the newest open IF block."},
    kChInsLoop.def(cfunc(ch_ins_loop), FAST),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Rejects numbers below 1, such as 0 or 0.5. Anything that is not a number, including None, passes
// without a check, and an error raised by the comparison is thrown on.
void check_loop_count(PyObject *times) {
  if (!PyNumber_Check(times)) return;
  int below = PyObject_RichCompareBool(times, st().one, Py_LT);
  if (below < 0) throw_py();
  if (below)
    raise_obj(PyExc_ValueError,
              concat({text("A loop must run at least once; the count given is "), str_of(times)}).ptr());
}

py::object channel_init(PyObject *self, PyObject *freqs, PyObject *envelopes) {
  queue_init(self, freqs, envelopes);
  // Each queue gets a list of its own, so an ELSE can pair only with an IF block opened on the
  // same object.
  rt::set_attr(self, st().n.if_stack, steal(PyList_New(0)));
  rt::set_attr(self, st().n.looping, Py_False);
  return py::none();
}

// Binds exactly two values, so any signature passed in must declare freqs and envelopes in that
// order; it also lets each class report errors under its own signature.
void channel_init_args(PyObject *self, const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kw) {
  PyObject *freqs, *envelopes;
  bind_args(sig, args, nargs, kw, &freqs, &envelopes);
  channel_init(self, freqs, envelopes);
}

void block_init_args(PyObject *self, const rt::Signature &sig, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kw) {
  channel_init_args(self, sig, args, nargs, kw);
  // Marks the block as unbound until from_channel sets the channel.
  rt::set_attr(self, st().n.channel, Py_None);
}

void create_channel(py::module_ &m) {
  State &s = st();
  py::object ch = make_class("InsChannel", py::make_tuple(borrow(s.InstructionQ)),
                             "The queue of one output channel: frames, envelopes, program and blocks.");
  add_methods(ch.ptr(), channel_methods);
  // The extra reference keeps the class alive for the raw pointer in the state, which the block
  // classes read as their base.
  s.InsChannel = ch.inc_ref().ptr();
  m.attr("InsChannel") = ch;
}

}  // namespace velmora::bind::brisq
