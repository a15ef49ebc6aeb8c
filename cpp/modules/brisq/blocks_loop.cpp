// The counted loop block InsLoop: its with-block marks the channel as in a
// loop, and its lowering counts passes in a register of the channel.
#include "module_parts.h"

namespace velmora::bind::brisq {

// Lowers a loop block to a flat command list that counts its passes in a channel register.
// Entering the with-block sets the looping flag on the bound channel and leaving clears it; while
// it is set, ins_loop on that channel refuses another loop. In the lowered form the count is
// tested after the body, which therefore runs before the first test. create_blocks makes the IF
// and ELSE classes first, because the block_types tuple it ends with holds all three.
const rt::Signature kLoopInit{"__init__", "$self, /, freqs=None, envelopes=None",
    "A loop block with its own counter name, not yet bound to a channel."};
const rt::Signature kLoopExit{"__exit__", "$self, /, exc_type, exc_val, exc_tb",
    "Mark the channel as outside any loop."};
const rt::Signature kLoopCapture{"capture", "$self, /, width, delay=0",
    "Refused: captures are not allowed in a loop."};

// These three are defined in blocks_if.cpp, so their signatures must be kept the same in both
// places.
PyObject *block_from_channel(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kw);
void add_from_channel(PyObject *cls);
void create_if_blocks(py::module_ &m);

namespace {

PyObject *loop_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    block_init_args(self, kLoopInit, args, nargs, kw);
    const Names &n = st().n;
    rt::set_attr(self, n.times, Py_None);
    // The tag serves as the counter's variable name, which loop_compile passes to _map_var to get
    // a register.
    py::object var = fresh_tag(self);
    rt::set_attr(self, n.var, var);
    return py::none();
  });
}

PyObject *loop_enter(PyObject *self, PyObject *) {
  return guarded([&] {
    py::object channel = rt::attr(self, st().n.channel);
    // The flag goes on the bound channel, not on the block, so the block must be bound before it
    // is entered.
    rt::set_attr(channel.ptr(), st().n.looping, Py_True);
    return borrow(self);
  });
}

PyObject *loop_exit(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *a, *b, *c;
    bind_args(kLoopExit, args, nargs, kw, &a, &b, &c);
    py::object channel = rt::attr(self, st().n.channel);
    rt::set_attr(channel.ptr(), st().n.looping, Py_False);
    // None is falsy, so an exception raised inside the with-block carries on after the flag has
    // been cleared.
    return py::none();
  });
}

PyObject *loop_capture(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&]() -> py::object {
    PyObject *width, *delay;
    bind_args(kLoopCapture, args, nargs, kw, &width, &delay);
    raise(PyExc_RuntimeError, "Calling capture in a loop construct is not allowed");
  });
}

// S (counter = 0), the body, A (counter + 1), wait, exit jump, two waits,
// back jump to the body's first command, P, two waits.
PyObject *loop_compile(PyObject *self, PyObject *) {
  return guarded([&] {
    GcPause pause;
    const State &s = st();
    const Names &n = s.n;
    py::object body = plain_compile(self);
    py::object times = rt::attr(self, n.times);
    // Repeats the check made by ins_loop, since `times` is a plain attribute that can be set to
    // something else before compiling.
    check_loop_count(times.ptr());
    py::object top = top_channel(self);
    py::object var = rt::attr(self, n.var);
    py::object reg = call_method(top.ptr(), n._map_var, var.ptr());
    py::object s_tag = fresh_tag(self);
    py::object start = make_record(s.QInsMov, s_tag.ptr(), {{n.reg, reg.ptr()}, {n.value, s.zero}, {n.type, n.s_eq}});
    py::object a_tag = fresh_tag(self);
    py::object step = make_record(s.QInsMov, a_tag.ptr(), {{n.reg, reg.ptr()}, {n.value, s.one}, {n.type, n.s_plus}});
    // The increment joins the body before the first tag is read, so with an empty body it becomes
    // the target of the back jump.
    if (PyList_Append(body.ptr(), step.ptr()) < 0) throw_py();
    // Made early because the exit jump needs its tag; it enters the list only after the back jump.
    py::object p = new_placeholder(self);
    py::object p_tag = rt::attr(p.ptr(), n.tag);
    py::object exit_tag = fresh_tag(self);
    // Leaves the loop once the counter equals `times`. With a count of 3 the counter reads 1, 2
    // and 3 after successive passes, so the jump is taken after the third.
    py::object exit_jump = make_record(s.QInsJumpWithReg, exit_tag.ptr(),
                                       {{n.reg, reg.ptr()}, {n.value, times.ptr()}, {n.target, p_tag.ptr()}});
    py::object first_tag = rt::attr(PyList_GET_ITEM(body.ptr(), 0), n.tag);
    py::object back_tag = fresh_tag(self);
    // Jumps to the body's first command, not to `start`, which would set the counter back to zero
    // on each pass and keep the loop from ending.
    py::object back = make_record(s.QInsJump, back_tag.ptr(), {{n.target, first_tag.ptr()}});

    py::object out = steal(PyList_New(0));
    auto add = [&](const py::object &o) {
      if (PyList_Append(out.ptr(), o.ptr()) < 0) throw_py();
    };
    add(start);
    // `out` holds only the start command here, so the slice at 1 puts the body right after it.
    if (PyList_SetSlice(out.ptr(), 1, 1, body.ptr()) < 0) throw_py();
    add(new_wait(self));
    add(exit_jump);
    add(new_wait(self));
    add(new_wait(self));
    add(back);
    add(p);
    add(new_wait(self));
    add(new_wait(self));
    return out;
  });
}

PyMethodDef loop_methods[] = {
    kLoopInit.def(cfunc(loop_init), FAST),
    {"__enter__", cfunc(loop_enter), METH_NOARGS, "__enter__($self, /)\n--\n\nMark the channel as inside this loop."},
    kLoopExit.def(cfunc(loop_exit), FAST),
    kLoopCapture.def(cfunc(loop_capture), FAST),
    {"_compile", cfunc(loop_compile), METH_NOARGS,
     "_compile($self, /)\n--\n\nThe body lowered to a counted loop over a channel register."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void create_blocks(py::module_ &m) {
  create_if_blocks(m);
  State &s = st();
  py::object loop = make_class("InsLoop", py::make_tuple(borrow(s.InsChannel)),
                               "A loop block: commands the sequencer repeats a given number of times.");
  add_methods(loop.ptr(), loop_methods);
  add_from_channel(loop.ptr());
  s.InsLoop = loop.inc_ref().ptr();
  m.attr("InsLoop") = loop;
  // Used by declare in channel.cpp to refuse frames and envelopes on blocks. release() hands the
  // tuple's reference to the state, which keeps it alive.
  s.block_types = py::make_tuple(borrow(s.InsIF), borrow(s.InsElse), loop).release().ptr();
}

}  // namespace velmora::bind::brisq
