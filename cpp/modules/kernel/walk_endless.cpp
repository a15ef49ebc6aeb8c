// The endless loop `while True:`: the first pass laid out ahead of the loop
// label (up to the first waveform-memory play when the play rule is on), the
// label, the body and a jump back.
#include "core/kernel/endless.h"
#include "modules/kernel/walk_support.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::kernel {

namespace core = ::velmora::kernel;

namespace {

bool is_play_ddr(PyObject *o) { return rt::kind_of(o) == rt::Kind::IRPlayDDRImm; }

// PySequence_List builds a new list on each call, so an insert into the result leaves the scope's
// own list unchanged, and a result taken earlier does not show what later visits add.
py::list list_of(py::handle scope) { return py::reinterpret_steal<py::list>(rt::steal(PySequence_List(rt::attr(scope, names().instruction_list).ptr())).release()); }

py::object make_jump(py::handle self, py::handle target) {
  py::dict kw;
  kw["kernel"] = self;
  return rt::steal(PyObject_Call(global("IRJumpImmNormal").ptr(), py::make_tuple(target).ptr(), kw.ptr()));
}

}  // namespace

// The body is visited into two separate scopes, one for the first pass and one for the loop; the
// plan then decides how much of the first is kept and how the two are joined.
py::object m_visit_while(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object test = rt::attr(node, names().test);
  // The value is compared by identity, so `while 1:` is refused although 1 equals True.
  if (!is_a(test, ast().Constant) || rt::attr(test, names().value).ptr() != Py_True) report(self, node, "not allowed while");
  py::object loop_scope = call_named(self, names().create_scope, {});
  py::object pre_scope = call_named(self, names().create_scope, {});
  py::object placeholder_cls = global("IRPlaceholder");
  // The same placeholder object is the jump's target and, further down, the list item that marks
  // the place, so the jump can be built before the body is laid out.
  py::object loop_label = rt::steal(PyObject_CallNoArgs(placeholder_cls.ptr()));
  py::object back_jump = make_jump(self, loop_label);
  py::object rules = rt::steal(PyObject_GetItem(rt::attr(self, names().pass_params).ptr(), py::str("rules").ptr()));
  bool has_rule = contains(rules, global("PlayDDRRule"));
  py::tuple body = rt::snapshot(rt::attr(node, names().body));
  bool found = false;
  std::size_t first_play = 0;
  if (!has_rule) {
    for (py::handle s : body) {
      visit(pre_scope, s);
      visit(loop_scope, s);
    }
  } else {
    for (py::handle s : body) {
      visit(loop_scope, s);
      if (found) continue;
      visit(pre_scope, s);
      py::list pre = list_of(pre_scope);
      Py_ssize_t n = PyList_GET_SIZE(pre.ptr());
      // Only the last instruction is tested, so a statement that ends in something else does not
      // stop the first pass even when it holds a play. If the first statement gives wait, play,
      // wait and the second a play, the search ends after the second with first_play 1.
      if (n == 0 || !is_play_ddr(PyList_GET_ITEM(pre.ptr(), n - 1))) continue;
      for (Py_ssize_t i = 0; i < n; ++i)
        if (is_play_ddr(PyList_GET_ITEM(pre.ptr(), i))) {
          first_play = static_cast<std::size_t>(i);
          break;
        }
      found = true;
    }
  }
  py::list pre = list_of(pre_scope);
  py::object loop_list = rt::attr(loop_scope, names().instruction_list);
  py::list loop_items = list_of(loop_scope);
  // Both sizes are taken before the entry label is inserted below.
  core::EndlessPlan plan = core::plan_endless(has_rule, static_cast<std::size_t>(PyList_GET_SIZE(pre.ptr())), found,
                                              first_play, static_cast<std::size_t>(PyList_GET_SIZE(loop_items.ptr())));
  py::list out;
  for (std::size_t i = 0; i < plan.pre_count; ++i) out.append(pre[i]);
  // The first pass joins the loop midway: kept instructions, jump to entry, loop label, the loop's
  // items with entry among them, jump back. Later passes start at the loop label and run the whole
  // body.
  if (plan.jump_in) {
    py::object entry = rt::steal(PyObject_CallNoArgs(placeholder_cls.ptr()));
    out.append(make_jump(self, entry));
    out.append(loop_label);
    // The entry label goes after the loop's copy of the play, in the scope's own list too.
    rt::check(PyList_Insert(loop_items.ptr(), static_cast<Py_ssize_t>(plan.entry_at), entry.ptr()) == 0);
    static PyObject *const k_insert = rt::key("insert");
    py::int_ at(plan.entry_at);
    PyObject *stack[] = {loop_list.ptr(), at.ptr(), entry.ptr()};
    rt::steal(PyObject_VectorcallMethod(k_insert, stack, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  } else {
    out.append(loop_label);
    // Placed behind the label, the wait is repeated on each pass.
    if (plan.idle_wait) {
      py::dict kw;
      kw["kernel"] = self;
      out.append(rt::steal(PyObject_Call(global("IRWait").ptr(),
                                         py::make_tuple(core::kEndlessIdleWaitSeconds).ptr(), kw.ptr())));
    }
  }
  for (py::handle item : loop_items) out.append(item);
  out.append(back_jump);
  extend_ir(self, out);
  return py::none();
}

}  // namespace velmora::bind::kernel
