// The counted loop block InsLoop: its with-block marks the channel as in a
// loop, and its lowering counts passes in a register of the channel.
#include "module_parts.h"

namespace velmora::bind::brisq {

PyObject *block_from_channel(PyObject *cls, PyObject *args, PyObject *kw);
void add_from_channel(PyObject *cls);
void create_if_blocks(py::module_ &m);

namespace {

PyObject *loop_init(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    block_init_args(self, args, kw);
    const Names &n = st().n;
    rt::set_attr(self, n.times, Py_None);
    py::object var = fresh_tag(self);
    rt::set_attr(self, n.var, var);
    return py::none();
  });
}

PyObject *loop_enter(PyObject *self, PyObject *) {
  return guarded([&] {
    py::object channel = rt::attr(self, st().n.channel);
    rt::set_attr(channel.ptr(), st().n.looping, Py_True);
    return borrow(self);
  });
}

PyObject *loop_exit(PyObject *self, PyObject *args, PyObject *kw) {
  return guarded([&] {
    static const char *names[] = {"exc_type", "exc_val", "exc_tb", nullptr};
    PyObject *a, *b, *c;
    parse(args, kw, "OOO:__exit__", names, &a, &b, &c);
    py::object channel = rt::attr(self, st().n.channel);
    rt::set_attr(channel.ptr(), st().n.looping, Py_False);
    return py::none();
  });
}

PyObject *loop_capture(PyObject *, PyObject *args, PyObject *kw) {
  return guarded([&]() -> py::object {
    static const char *names[] = {"width", "delay", nullptr};
    PyObject *width, *delay = nullptr;
    parse(args, kw, "O|O:capture", names, &width, &delay);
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
    check_loop_count(times.ptr());
    py::object top = top_channel(self);
    py::object var = rt::attr(self, n.var);
    py::object reg = call_method(top.ptr(), n._map_var, var.ptr());
    py::object s_tag = fresh_tag(self);
    py::object start = make_record(s.QInsMov, s_tag.ptr(), {{n.reg, reg.ptr()}, {n.value, s.zero}, {n.type, n.s_eq}});
    py::object a_tag = fresh_tag(self);
    py::object step = make_record(s.QInsMov, a_tag.ptr(), {{n.reg, reg.ptr()}, {n.value, s.one}, {n.type, n.s_plus}});
    if (PyList_Append(body.ptr(), step.ptr()) < 0) throw_py();
    py::object p = new_placeholder(self);
    py::object p_tag = rt::attr(p.ptr(), n.tag);
    py::object exit_tag = fresh_tag(self);
    py::object exit_jump = make_record(s.QInsJumpWithReg, exit_tag.ptr(),
                                       {{n.reg, reg.ptr()}, {n.value, times.ptr()}, {n.target, p_tag.ptr()}});
    py::object first_tag = rt::attr(PyList_GET_ITEM(body.ptr(), 0), n.tag);
    py::object back_tag = fresh_tag(self);
    py::object back = make_record(s.QInsJump, back_tag.ptr(), {{n.target, first_tag.ptr()}});

    py::object out = steal(PyList_New(0));
    auto add = [&](const py::object &o) {
      if (PyList_Append(out.ptr(), o.ptr()) < 0) throw_py();
    };
    add(start);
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
    {"__init__", cfunc(loop_init), KW,
     "__init__($self, /, freqs=None, envelopes=None)\n--\n\nA loop block with its own counter name, not yet bound "
     "to a channel."},
    {"__enter__", cfunc(loop_enter), METH_NOARGS, "__enter__($self, /)\n--\n\nMark the channel as inside this loop."},
    {"__exit__", cfunc(loop_exit), KW,
     "__exit__($self, /, exc_type, exc_val, exc_tb)\n--\n\nMark the channel as outside any loop."},
    {"capture", cfunc(loop_capture), KW,
     "capture($self, /, width, delay=0)\n--\n\nRefused: captures are not allowed in a loop."},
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
  s.block_types = py::make_tuple(borrow(s.InsIF), borrow(s.InsElse), loop).release().ptr();
}

}  // namespace velmora::bind::brisq
