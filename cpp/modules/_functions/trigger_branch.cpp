// The run-time trigger branch: `if ov.ever_triggered():` is decided by the
// sequencer from its event word. The layout pre-loads the waveform-memory
// blocks that either arm plays, then polls the event word in register 0 and
// branches on "!EVTG" to the if arm and on "!PLED" to the else arm.
#include <vector>

#include "functions.h"
#include "scopes.h"

namespace velmora::bind::_functions {

namespace {

PyObject *ever_triggered(PyObject *, PyObject *const *, Py_ssize_t) { Py_RETURN_NONE; }

bool first_is_if(PyObject *arm) {
  if (PyTuple_GET_SIZE(arm) == 0) return false;
  int r = PyObject_IsInstance(PyTuple_GET_ITEM(arm, 0), st().ast_if);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// The name of a declared register that holds number 0, or None. A register
// declaration stores its number under its name and under "feedbackchnl_" +
// its name; a compile-time Int stores only its name.
py::object register_zero_owner(PyObject *kernel) {
  py::object table = rt::attr(kernel, st().n.register_symbol);
  py::object items = rt::steal(PyMapping_Items(table.ptr()));  // a new list: the walk reads a snapshot
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
    PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
    PyObject *name = PyTuple_GET_ITEM(pair, 0), *value = PyTuple_GET_ITEM(pair, 1);
    if (!PyUnicode_Check(name) || !PyLong_Check(value) || PyBool_Check(value)) continue;
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || number != 0) continue;
    py::str prefix("feedbackchnl_");
    Py_ssize_t is_channel = PyUnicode_Tailmatch(name, prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (is_channel < 0) throw py::error_already_set();
    if (is_channel) continue;
    py::object channel_key = rt::steal(PyUnicode_Concat(prefix.ptr(), name));
    int declared = PySequence_Contains(table.ptr(), channel_key.ptr());
    if (declared < 0) throw py::error_already_set();
    if (declared) return py::reinterpret_borrow<py::object>(name);
  }
  return py::none();
}

// The branch overwrites register 0 with the event word: refused when a
// declared register holds that number.
void refuse_register_zero(PyObject *kernel, PyObject *node) {
  py::object owner = register_zero_owner(kernel);
  if (owner.is_none()) return;
  py::object msg = rt::steal(PyUnicode_FromFormat(
      "The \"ever_triggered\" function reads the event word into register 0, which holds the register \"%U\" "
      "declared by the kernel.",
      owner.ptr()));
  kernel_error(kernel, node, msg.ptr());
}

// The waveform-memory plays of an arm, each with the load of its first block
// (built for the play's wave, into FIFO 1 for the else arm).
struct Preload {
  py::object play, load;
};

void find_plays(PyObject *kernel, PyObject *arm, bool else_arm, std::vector<Preload> &out) {
  py::object play_cls = global("IRPlayDDRImm");
  py::object one = rt::pyint(1);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arm); ++i) {
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(arm, i));  // arm is the hook's own list
    int is_play = PyObject_IsInstance(item.ptr(), play_cls.ptr());
    if (is_play < 0) throw py::error_already_set();
    if (!is_play) continue;
    py::object wave = rt::attr(item.ptr(), st().n.wave);
    py::object load = make_ir("IRLoadDDRImm", {wave.ptr()}, kernel);
    if (else_arm) rt::set_attr(load.ptr(), st().n.fifo_id, one.ptr());
    out.push_back({item, load});
  }
}

// The instructions the branch makes carry line 0; the `if` statement's line
// is noted beside each (`_kernel_line`, read by rt::kernel_line_of), so that a
// finding on one of them names the statement. The polling header's ones (the
// clear before it, its label, the event load and jumps) are also marked
// `_trigger_header`: the overlap finding on them gets a hint.
void note_branch_line(PyObject *part, PyObject *lineno, bool header) {
  static PyObject *const k_line = rt::key("_kernel_line");
  static PyObject *const k_header = rt::key("_trigger_header");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(part); ++i) {
    PyObject *item = PyList_GET_ITEM(part, i);  // the branch's own list
    if (PyObject_SetAttr(item, k_line, lineno) < 0 || (header && PyObject_SetAttr(item, k_header, Py_True) < 0))
      throw py::error_already_set();
  }
}

// Marks each play as pre-loaded (else-arm plays also play from FIFO 1) and
// appends the loads to the pre-load list. Runs after every load is built, so
// a failure while reading the arms changes no play.
void mark_preloaded(const std::vector<Preload> &plays, std::size_t else_count, PyObject *preload) {
  py::object one = rt::pyint(1);
  for (std::size_t i = 0; i < plays.size(); ++i) {
    if (i < else_count) rt::set_attr(plays[i].play.ptr(), st().n.fifo_id, one.ptr());
    rt::set_attr(plays[i].play.ptr(), st().n.pre_load, Py_True);
    if (PyList_Append(preload, plays[i].load.ptr()) < 0) throw py::error_already_set();
  }
}

PyObject *with_if_ever_triggered(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    const Names &n = st().n;
    PyObject *kernel = a[0], *node = a[1];
    py::object body = statements(node, n.body);
    py::object orelse = statements(node, n.orelse);
    if (first_is_if(orelse.ptr()) || first_is_if(body.ptr()))
      kernel_error(kernel, node,
                   "The \"ever_triggered\" function is used in the \"if\" statement, but nested if statements are "
                   "not supported.");
    refuse_register_zero(kernel, node);

    py::object start = make_ir("IRPlaceholder", {});
    py::object end = make_ir("IRPlaceholder", {});
    py::object if_label = make_ir("IRPlaceholder", {});
    py::object else_label = make_ir("IRPlaceholder", {});
    py::str armed_clear("!PLED|!DRED"), arm_clear("!EVTG|!PLED|!DRED"), triggered("!EVTG"), played("!PLED");
    py::object reg0 = rt::pyint(0);

    py::list preload;
    preload.append(make_ir("IRClearEvent", {armed_clear.ptr()}, kernel));
    py::list layout_header;
    layout_header.append(start);
    layout_header.append(make_ir("IRLoadEvent", {reg0.ptr()}, kernel));
    layout_header.append(make_ir("IRJumpEvent", {reg0.ptr(), triggered.ptr(), if_label.ptr()}, kernel));
    layout_header.append(make_ir("IRJumpEvent", {reg0.ptr(), played.ptr(), else_label.ptr()}, kernel));
    layout_header.append(make_ir("IRJumpImmNormal", {start.ptr()}, kernel));
    py::list if_part;
    if_part.append(if_label);
    if_part.append(make_ir("IRClearEvent", {arm_clear.ptr()}, kernel));
    py::list else_part;
    else_part.append(else_label);
    else_part.append(make_ir("IRClearEvent", {arm_clear.ptr()}, kernel));

    py::object lineno = rt::attr(node, n.lineno);
    note_branch_line(preload.ptr(), lineno.ptr(), true);
    note_branch_line(layout_header.ptr(), lineno.ptr(), true);
    note_branch_line(if_part.ptr(), lineno.ptr(), false);
    note_branch_line(else_part.ptr(), lineno.ptr(), false);

    py::object if_scope = new_scope(kernel);
    py::object else_scope = new_scope(kernel);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(body.ptr()); ++i)
      compile_in(if_scope.ptr(), PyTuple_GET_ITEM(body.ptr(), i));
    py::object if_arm = compiled(if_scope.ptr());
    // The else arm numbers on from what the if arm handed out.
    carry_counters(if_scope.ptr(), else_scope.ptr());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(orelse.ptr()); ++i)
      compile_in(else_scope.ptr(), PyTuple_GET_ITEM(orelse.ptr(), i));
    py::object else_arm = compiled(else_scope.ptr());
    refuse_register_zero(kernel, node);  // a register the arms declared may hold number 0 too
    for (auto item : py::reinterpret_borrow<py::list>(if_arm)) if_part.append(item);
    for (auto item : py::reinterpret_borrow<py::list>(else_arm)) else_part.append(item);
    py::list else_end;
    else_end.append(make_ir("IRJumpImmNormal", {end.ptr()}, kernel));
    else_end.append(end);
    note_branch_line(else_end.ptr(), lineno.ptr(), false);
    else_part.append(else_end[0]);

    std::vector<Preload> plays;
    find_plays(kernel, else_arm.ptr(), true, plays);
    const std::size_t else_count = plays.size();
    find_plays(kernel, if_arm.ptr(), false, plays);
    py::list loads;
    for (const Preload &p : plays) loads.append(p.load);
    note_branch_line(loads.ptr(), lineno.ptr(), false);
    mark_preloaded(plays, else_count, preload.ptr());
    carry_counters(else_scope.ptr(), kernel);

    py::list layout;
    for (py::handle part : {preload, layout_header, else_part, if_part})
      for (auto item : py::reinterpret_borrow<py::list>(part)) layout.append(item);
    layout.append(end);
    py::object target = rt::attr(kernel, n.instruction_list);
    extend_list(target.ptr(), layout.ptr());
    Py_RETURN_NONE;
  });
}

}  // namespace

const FnSpec &spec_ever_triggered() {
  static const FnSpec s{"ever_triggered", "", "", nullptr,
                        "The test of a run-time trigger branch: `if ov.ever_triggered():`.\n\n"
                        "The sequencer polls its event word (in register 0) and runs the if arm once a trigger "
                        "event came, the else arm once a play ended. Neither arm may start with an if; a "
                        "declared register numbered 0 is refused (the branch overwrites it).",
                        ever_triggered};
  return s;
}
const FnSpec &spec_with_if_ever_triggered() {
  static const FnSpec s{"with_if_ever_triggered", "kernel: 'Kernel', node: 'ast.If', *args", "kernel, node, *args",
                        nullptr, "The if hook of ever_triggered: compile both arms in scopes and emit the branch.",
                        with_if_ever_triggered};
  return s;
}

}  // namespace velmora::bind::_functions
