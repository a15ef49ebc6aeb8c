// Conditional blocks: InsIF (a condition on a channel variable or a
// judgement bit) and InsElse, and the lowering of an IF block with its ELSE
// block into jumps around the two bodies.
#include "module_parts.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::brisq {

// Creates the InsIF and InsElse classes and lowers an IF block to a flat command list. Assigning
// `formula` parses the condition into a jump record kept in key_ins, whose target stays None until
// the block is compiled. The lowered list places the ELSE commands straight after that jump, so
// they run when it is not taken, and the IF body after them. Both classes derive from InsChannel,
// which therefore has to exist before create_if_blocks runs.
const rt::Signature kIfInit{"__init__", "$self, /, freqs=None, envelopes=None",
    "An IF block, not yet bound to a channel."};
const rt::Signature kBranchCapture{"capture", "$self, /, width, delay=0",
    "Refused: captures are not allowed in a branch."};
const rt::Signature kBlockFromChannel{"from_channel", "$type, /, channel",
    "A new block of this class bound to a top-level channel."};
const rt::Signature kElseInit{"__init__", "$self, /, freqs=None, envelopes=None",
    "An ELSE block, not yet bound to a channel."};

namespace {

PyObject *if_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    block_init_args(self, kIfInit, args, nargs, kw);
    const Names &n = st().n;
    // key_ins stays None until a formula is assigned. if_compile sets a target on it, so compiling
    // a block that has no formula fails there.
    rt::set_attr(self, n.key_ins, Py_None);
    rt::set_attr(self, n.ins_else, Py_None);
    return py::none();
  });
}

PyObject *else_init(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    block_init_args(self, kElseInit, args, nargs, kw);
    // Filled in by ins_else, which links the two blocks to each other.
    rt::set_attr(self, st().n._if, Py_None);
    return py::none();
  });
}

PyObject *get_formula(PyObject *self, void *) {
  return guarded([&]() -> py::object {
    py::object name = steal(PyType_GetName(Py_TYPE(self)));
    raise_obj(PyExc_RuntimeError, concat({name, text(".formula is a static property")}).ptr());
  });
}

// Accepts decimal text only: "12" and "-3" parse, while "0x1" or an empty text raises ValueError.
py::object parse_int(PyObject *text) { return steal(PyLong_FromUnicodeObject(text, 10)); }

// The condition "name == value" as the block's conditional jump.
int set_formula(PyObject *self, PyObject *formula, void *) {
  return guarded_status([&] {
    // Python calls the setter with a null value for `del block.formula`.
    if (!formula) raise(PyExc_AttributeError, "can't delete attribute 'formula'");
    // The check is for exactly str, so instances of str subclasses are refused too.
    if (!PyUnicode_CheckExact(formula)) rt::raise_arg_type("formula", "str", formula);
    const State &s = st();
    const Names &n = s.n;
    py::object compact = steal(PyUnicode_Replace(formula, n.s_blank, n.s_empty, -1));
    py::object parts = steal(PyUnicode_Split(compact.ptr(), n.s_eqeq, -1));
    // A text such as "a == 1 == 2" splits into three parts and is refused, as is one without the
    // operator.
    if (PyList_GET_SIZE(parts.ptr()) != 2)
      raise(PyExc_RuntimeError, "The format of formula should be [name] == [value]");
    py::object name = borrow(PyList_GET_ITEM(parts.ptr(), 0));
    py::object value_text = borrow(PyList_GET_ITEM(parts.ptr(), 1));
    py::object top = top_channel(self);
    py::object symbols = rt::attr(top.ptr(), n.symbol_set);
    // Channel variables are looked up before judgement names, so a variable called FREQ_0 hides
    // the judgement bit of that name.
    int is_var = PySequence_Contains(symbols.ptr(), name.ptr());
    if (is_var < 0) throw_py();
    py::object key;
    if (is_var) {
      py::object reg = steal(PyObject_GetItem(symbols.ptr(), name.ptr()));
      py::object value = parse_int(value_text.ptr());
      py::object tag = fresh_tag(self);
      // The target is unknown until the body has been compiled; if_compile replaces the None.
      key = make_record(s.QInsJumpWithReg, tag.ptr(),
                        {{n.reg, reg.ptr()}, {n.value, value.ptr()}, {n.target, Py_None}});
    } else {
      py::object judges = rt::attr(self, n.ch_judge_name);
      int is_judge = PySequence_Contains(judges.ptr(), name.ptr());
      if (is_judge < 0) throw_py();
      if (!is_judge)
        raise_obj(PyExc_RuntimeError,
                  concat({text("The specified variable "), name, text(" does not exist")}).ptr());
      py::object pair = steal(PyObject_GetItem(judges.ptr(), name.ptr()));
      py::object fields = steal(PySequence_Tuple(pair.ptr()));
      if (PyTuple_GET_SIZE(fields.ptr()) != 2)
        raise(PyExc_ValueError, "a judgement name must map to a (mask, bit index) pair");
      py::object mask = borrow(PyTuple_GET_ITEM(fields.ptr(), 0));
      py::object bit = borrow(PyTuple_GET_ITEM(fields.ptr(), 1));
      py::object v = parse_int(value_text.ptr());
      int is0 = PyObject_RichCompareBool(v.ptr(), s.zero, Py_EQ);
      // The second comparison is skipped when the first succeeded and also when it failed with -1,
      // so no further Python code runs while an error is pending.
      int is1 = is0 ? 0 : PyObject_RichCompareBool(v.ptr(), s.one, Py_EQ);
      if (is0 < 0 || is1 < 0) throw_py();
      if (!is0 && !is1)
        raise_obj(PyExc_RuntimeError,
                  concat({text("The format of formula [name] == [value], value should in [0, 1], not "), value_text})
                      .ptr());
      // Moves the wanted bit to its place under the mask. FREQ_2 maps to (4, 2), so "FREQ_2 == 1"
      // stores value 4 with mask 4, and "FREQ_2 == 0" stores 0 with the same mask.
      py::object value = steal(PyNumber_Lshift(v.ptr(), bit.ptr()));
      py::object tag = fresh_tag(self);
      key = make_record(s.QInsJumpWithJudge, tag.ptr(),
                        {{n.value, value.ptr()}, {n.mask, mask.ptr()}, {n.target, Py_None}});
    }
    // Stored last, so a formula that fails any check leaves the earlier condition in place.
    rt::set_attr(self, n.key_ins, key);
  });
}

// Emits wait, conditional jump, two waits, ELSE commands, wait, jump to the end, two waits, IF
// body, placeholder. When the condition holds, the first jump skips to the IF body; otherwise the
// ELSE commands run and the second jump skips that body to reach the placeholder.
PyObject *if_compile(PyObject *self, PyObject *) {
  return guarded([&] {
    GcPause pause;
    const State &s = st();
    const Names &n = s.n;
    py::object body = plain_compile(self);
    py::object else_block = rt::attr(self, n.ins_else);
    py::object else_part;
    if (else_block.ptr() != Py_None) {
      py::object flat = call_method(else_block.ptr(), n._compile);
      // Copied into a new list so that the padding below cannot alter the object returned by the
      // ELSE block's _compile.
      else_part = steal(PySequence_List(flat.ptr()));
    } else {
      else_part = steal(PyList_New(0));
    }
    // Pads the ELSE part to at least three commands: without an ELSE block it is three waits, and
    // a single command gets two more.
    while (PyList_GET_SIZE(else_part.ptr()) < 3) {
      py::object w = new_wait(self);
      if (PyList_Append(else_part.ptr(), w.ptr()) < 0) throw_py();
    }
    // Appended before the body's first tag is read. With an empty body the placeholder is itself
    // the first command, so the conditional jump still has a target.
    py::object p = new_placeholder(self);
    if (PyList_Append(body.ptr(), p.ptr()) < 0) throw_py();
    py::object key = rt::attr(self, n.key_ins);
    py::object first_tag = rt::attr(PyList_GET_ITEM(body.ptr(), 0), n.tag);
    // Changes the record held in key_ins, not a copy; compiling again overwrites the target with
    // that of the new body.
    rt::set_attr(key.ptr(), n.target, first_tag);
    py::object p_tag = rt::attr(p.ptr(), n.tag);
    py::object jump_tag = fresh_tag(self);
    py::object jump = make_record(s.QInsJump, jump_tag.ptr(), {{n.target, p_tag.ptr()}});

    py::object out = steal(PyList_New(0));
    auto add = [&](const py::object &o) {
      if (PyList_Append(out.ptr(), o.ptr()) < 0) throw_py();
    };
    add(new_wait(self));
    add(key);
    add(new_wait(self));
    add(new_wait(self));
    // Assigning to the empty slice at the end extends the list in place.
    if (PyList_SetSlice(out.ptr(), PyList_GET_SIZE(out.ptr()), PyList_GET_SIZE(out.ptr()), else_part.ptr()) < 0)
      throw_py();
    add(new_wait(self));
    add(jump);
    add(new_wait(self));
    add(new_wait(self));
    if (PyList_SetSlice(out.ptr(), PyList_GET_SIZE(out.ptr()), PyList_GET_SIZE(out.ptr()), body.ptr()) < 0)
      throw_py();
    return out;
  });
}

PyObject *branch_capture(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&]() -> py::object {
    PyObject *width, *delay;
    // Arguments are bound before the refusal, so a malformed call is reported as such first.
    bind_args(kBranchCapture, args, nargs, kw, &width, &delay);
    raise(PyExc_RuntimeError, "Capture is not allowed to call in a branch structure");
  });
}

}  // namespace

// from_channel of every block class: a new block of the class bound to the channel.
PyObject *block_from_channel(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  // Calls the class without arguments, so its __init__ leaves `channel` as None, and then binds
  // it. Because `cls` is the class the method was called on, a subclass yields its own instances.
  return guarded([&] {
    PyObject *channel;
    bind_args(kBlockFromChannel, args, nargs, kw, &channel);
    py::object block = steal(PyObject_CallNoArgs(cls));
    rt::set_attr(block.ptr(), st().n.channel, channel);
    return block;
  });
}

namespace {

// Python's method objects point at these entries instead of copying them, so the tables need
// static storage.
PyMethodDef if_methods[] = {
    kIfInit.def(cfunc(if_init), FAST),
    {"_compile", cfunc(if_compile), METH_NOARGS,
     "_compile($self, /)\n--\n\nThe block with its ELSE block lowered to jumps around the two bodies."},
    kBranchCapture.def(cfunc(branch_capture), FAST),
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef from_channel_def[] = {
    kBlockFromChannel.def(cfunc(block_from_channel), FAST),
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef if_getsets[] = {
    {"formula", get_formula, set_formula, "The condition, write-only: 'name == value'.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef else_methods[] = {
    kElseInit.def(cfunc(else_init), FAST),
    kBranchCapture.def(cfunc(branch_capture), FAST),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void add_from_channel(PyObject *cls) { add_classmethods(cls, from_channel_def); }

void create_if_blocks(py::module_ &m) {
  State &s = st();
  py::object if_cls = make_class("InsIF", py::make_tuple(borrow(s.InsChannel)),
                                 "An IF block: commands run when its condition holds.");
  add_methods(if_cls.ptr(), if_methods);
  add_from_channel(if_cls.ptr());
  add_getsets(if_cls.ptr(), if_getsets);
  py::dict judges;
  // Each name maps to (mask, bit index), from FREQ_0 as (1, 0) to FREQ_5 as (32, 5). The two must
  // agree, since set_formula shifts the value by the index and stores it beside the mask.
  for (int i = 0; i < 6; ++i) judges[py::str("FREQ_" + std::to_string(i))] = py::make_tuple(1 << i, i);
  if_cls.attr("ch_judge_name") = judges;
  py::object else_cls = make_class("InsElse", py::make_tuple(borrow(s.InsChannel)),
                                   "An ELSE block: commands run when its IF block's condition does not hold.");
  add_methods(else_cls.ptr(), else_methods);
  add_from_channel(else_cls.ptr());
  // The state keeps raw pointers, so each class gets an extra reference that keeps it alive for
  // ins_if and ins_else.
  s.InsIF = if_cls.inc_ref().ptr();
  s.InsElse = else_cls.inc_ref().ptr();
  m.attr("InsIF") = if_cls;
  m.attr("InsElse") = else_cls;
}

}  // namespace velmora::bind::brisq
