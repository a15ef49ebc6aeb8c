// Statements that change the flow of a Python function but that a compiled
// kernel cannot follow: `break`, `continue`, and a `return` that statements
// would run after. Every loop of a kernel runs all of its passes and every
// statement of the body is compiled, so each is refused at its own line,
// with what to write instead, before any statement of the body is compiled.
#include <string>
#include <vector>

#include "modules/kernel/walk_support.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::kernel {

namespace {

// A class of the ast module, kept for the life of the process.
PyObject *flow_ast_class(const char *name) {
  return py::object(py::module_::import("ast").attr(name)).release().ptr();
}
PyObject *return_class() {
  static PyObject *const c = flow_ast_class("Return");
  return c;
}
PyObject *async_for_class() {
  static PyObject *const c = flow_ast_class("AsyncFor");
  return c;
}

enum class Loop { none, compile_time, run_time, endless };

struct Place {
  Loop loop = Loop::none;  // the innermost loop around the statement
  bool followed = false;   // statements run after the end of the statement's block
};

// The nesting the check follows; a deeper body is left to the walk, which
// refuses it as too deep when it compiles it.
constexpr int kMaxFlowDepth = 100;

// A `for` over an `ov`/`orvix` call runs on the sequencer; any other is unrolled.
Loop loop_of_for(py::handle node) {
  py::object iter = rt::optional_attr(node, names().iter);
  if (!iter || !is_a(iter, ast().Call)) return Loop::compile_time;
  py::object func = rt::attr(iter, names().func);
  if (is_a(func, ast().Attribute) && name_is(rt::attr(func, names().value), {"ov", "orvix"})) return Loop::run_time;
  return Loop::compile_time;
}

std::string break_message(Loop loop) {
  switch (loop) {
    case Loop::compile_time:
      return "break is not supported in a kernel: a compile-time loop compiles its body once for every value; to "
             "stop early, loop over fewer values (a shorter range or a slice)";
    case Loop::run_time:
      return "break is not supported in a kernel: ov.loop(n) runs its body n times; give ov.loop the number of "
             "passes you want";
    case Loop::endless:
      return "break is not supported in a kernel: while True: repeats its body without end; to repeat it a fixed "
             "number of times write for r in ov.loop(n):";
    case Loop::none:
      break;
  }
  return "break is not supported in a kernel, and this one stands outside any loop; remove it";
}

std::string continue_message(Loop loop) {
  switch (loop) {
    case Loop::compile_time:
      return "continue is not supported in a kernel: a compile-time loop compiles its whole body for every value; "
             "to skip values, loop over only the values you want";
    case Loop::run_time:
    case Loop::endless:
      return "continue is not supported in a kernel: every pass of a run-time loop runs its whole body; put the "
             "statements to skip in an if arm (if ov.ever_triggered(): or if reg == value:)";
    case Loop::none:
      break;
  }
  return "continue is not supported in a kernel, and this one stands outside any loop; remove it";
}

const char *const kReturnFollowed =
    "return ends a kernel only as its last statement: the statements after it would still be compiled and run; "
    "remove them or the return";
const char *const kReturnInLoop =
    "return ends a kernel only as its last statement: inside a loop the loop's further passes (and the statements "
    "after the loop) would still be compiled and run; remove the return";

bool is_definition(py::handle s) {
  return is_a(s, ast().FunctionDef) || is_a(s, ast().AsyncFunctionDef) || is_a(s, ast().ClassDef);
}

// The field names the check reads, interned once.
struct FlowNames {
  PyObject *body = rt::key("body"), *orelse = rt::key("orelse"), *handlers = rt::key("handlers"),
           *finalbody = rt::key("finalbody"), *cases = rt::key("cases");
};
const FlowNames &flow_names() {
  static const FlowNames *n = new FlowNames();  // kept for the life of the process
  return *n;
}

// The attribute `name` of `node` as getattr finds it (null when it has
// none). A node whose class reads attributes the generic way and defines
// nothing of that name (every statement class of the syntax tree, unless
// patched) has it only in its instance dict: read there directly, the one
// look-up getattr would make.
py::object field_of(py::handle node, PyObject *name) {
  PyTypeObject *t = Py_TYPE(node.ptr());
  if (t->tp_getattro == PyObject_GenericGetAttr && !rt::class_finds(t, name)) {  // runs no Python code
    PyObject *d = PyObject_GenericGetDict(node.ptr(), nullptr);
    if (!d) {
      PyErr_Clear();
      return rt::optional_attr(node, name);
    }
    py::object held = py::reinterpret_steal<py::object>(d);  // a key's __eq__ may replace the node's dict
    if (PyDict_Check(d)) {
      PyObject *v = PyDict_GetItemWithError(d, name);  // borrowed
      if (v) return py::reinterpret_borrow<py::object>(v);
      if (PyErr_Occurred()) throw py::error_already_set();
      return py::object();
    }
  }
  return rt::optional_attr(node, name);
}

// The statement list of field `name` of `node` (an empty tuple when it has
// no list there), taken once.
py::tuple block(py::handle node, PyObject *name) {
  py::object seq = field_of(node, name);
  if (!seq || !PyList_Check(seq.ptr())) return py::tuple();
  return rt::snapshot(seq);
}

void check_block(py::handle self, const py::tuple &stmts, Place at, int depth);

// The blocks of one compound statement, each with the place it stands in.
void check_inner(py::handle self, py::handle s, Place at, int depth) {
  const FlowNames &n = flow_names();
  if (is_a(s, ast().For) || is_a(s, ast().While) || is_a(s, async_for_class())) {
    const Loop loop = is_a(s, ast().While) ? Loop::endless : loop_of_for(s);
    check_block(self, block(s, n.body), Place{loop, true}, depth + 1);
    check_block(self, block(s, n.orelse), at, depth + 1);
    return;
  }
  if (is_a(s, ast().If)) {  // the arms are alternatives: neither runs after the other
    check_block(self, block(s, n.body), at, depth + 1);
    check_block(self, block(s, n.orelse), at, depth + 1);
    return;
  }
  if (field_of(s, n.cases)) {  // match: alternatives
    py::tuple cases = block(s, n.cases);
    for (py::handle c : cases) check_block(self, block(c, n.body), at, depth + 1);
    return;
  }
  // with, try and any other compound statement: its blocks are compiled one
  // after the other (a try's body, handlers, else and finally in this order).
  py::tuple body = block(s, n.body);
  py::tuple handlers = block(s, n.handlers);
  std::vector<py::tuple> parts;
  parts.reserve(3 + static_cast<std::size_t>(PyTuple_GET_SIZE(handlers.ptr())));
  parts.push_back(body);
  for (py::handle h : handlers) parts.push_back(block(h, n.body));
  parts.push_back(block(s, n.orelse));
  parts.push_back(block(s, n.finalbody));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < parts.size(); ++j) later = later || PyTuple_GET_SIZE(parts[j].ptr()) > 0;
    check_block(self, parts[i], Place{at.loop, at.followed || later}, depth + 1);
  }
}

void check_block(py::handle self, const py::tuple &stmts, Place at, int depth) {
  if (depth > kMaxFlowDepth) return;
  const Py_ssize_t n = PyTuple_GET_SIZE(stmts.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::handle s = PyTuple_GET_ITEM(stmts.ptr(), i);
    const Place here{at.loop, at.followed || i + 1 < n};
    if (is_a(s, ast().Break)) report(self, s, break_message(at.loop));
    if (is_a(s, ast().Continue)) report(self, s, continue_message(at.loop));
    if (is_a(s, return_class())) {
      if (at.loop != Loop::none) report(self, s, kReturnInLoop);
      if (here.followed) report(self, s, kReturnFollowed);
      continue;
    }
    if (is_definition(s)) continue;  // its own statements are another function's
    check_inner(self, s, here, depth);
  }
}

}  // namespace

void refuse_flow_statements(py::handle self, py::handle body) {
  check_block(self, rt::snapshot(body), Place{}, 0);
}

void refuse_flow_statements_in_loop(py::handle self, py::handle loop) {
  const Loop kind = is_a(loop, ast().While) ? Loop::endless : loop_of_for(loop);
  check_block(self, block(loop, flow_names().body), Place{kind, true}, 0);
}

}  // namespace velmora::bind::kernel
