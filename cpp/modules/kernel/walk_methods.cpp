// The method table of the kernel walk and the function objects made from it:
// small Python functions `def name(self, ...): return _c(self, ...)` around
// C functions, so the kernel class binds them as methods and inspect, help,
// pickling by reference and argument errors see plain methods of `Kernel`.
// Each row's parameter list is declared once: the def's, and the binding of
// its C function.
#include <string>
#include <vector>

#include "modules/kernel/walk.h"
#include "modules/kernel/walk_support.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

const MethodRow kMethods[kMethodCount] = {
    {{"_kernel_eval", "self, node, locals_list",
      "Evaluate an expression node from its source text with the given symbol tables as local names."},
     m_kernel_eval},
    {{"_is_repeat_symbol", "self, name",
      "Whether a name is already declared in one of the symbol tables."},
     m_is_repeat_symbol},
    {{"_ov_func_precall", "self, node",
      "Copy an ov call with its bare function name and run the function's pre-call hook."},
     m_ov_func_precall},
    {{"_ov_func_on_if", "self, call_node, if_node, *args",
      "Hand an if statement to the if hook of the ov function its test calls."},
     m_ov_func_on_if},
    {{"_ov_func_on_for", "self, call_node, for_node, *args",
      "Hand a for statement to the for hook of the ov function it iterates."},
     m_ov_func_on_for},
    {{"_get_annotation_type", "self, node",
      "The type name a declaration's or parameter's annotation gives."},
     m_get_annotation_type},
    {{"_get_value_type", "self, node",
      "The function name of the call an assignment assigns."},
     m_get_value_type},
    {{"_get_compare_type", "self, node",
      "The comparison operators of an if statement's test."},
     m_get_compare_type},
    {{"_set_variable_symbol", "self, _type, ins, node, sym",
      "Declare a name with its type name and value."},
     m_set_variable_symbol},
    {{"_set_judge_symbol", "self, left_node, right_node, node",
      "Compile a comparison by the handler of its operator."},
     m_set_judge_symbol},
    {{"_handle_eq", "self, left_node, right_node, node",
      "Emit the conditional jump of a register compared with a constant."},
     m_handle_eq},
    {{"_handle_gt", "self, left_node, right_node, node",
      "Refuse a greater-than comparison."},
     m_handle_refused},
    {{"_handle_lt", "self, left_node, right_node, node",
      "Refuse a less-than comparison."},
     m_handle_refused},
    {{"_handle_in", "self, left_node, right_node, node",
      "Refuse a membership comparison."},
     m_handle_refused},
    {{"_handle_noteq", "self, left_node, right_node, node",
      "Refuse a not-equal comparison."},
     m_handle_refused},
    {{"_handle_gte", "self, left_node, right_node, node",
      "Refuse a greater-or-equal comparison."},
     m_handle_refused},
    {{"_handle_lte", "self, left_node, right_node, node",
      "Refuse a less-or-equal comparison."},
     m_handle_refused},
    {{"visit_Subscript", "self, node",
      "The value of a subscript, evaluated with the kernel's variables."},
     m_visit_subscript},
    {{"visit_Assign", "self, node",
      "Compile a re-assignment of a declared name from capture, receive or ins_envelope."},
     m_visit_assign},
    {{"visit_AugAssign", "self, node",
      "Compile an augmented assignment as the assignment of a binary operation."},
     m_visit_augassign},
    {{"visit_AnnAssign", "self, node",
      "Compile a declaration."},
     m_visit_annassign},
    {{"visit_Call", "self, node",
      "The value of a call in the ov or np namespace or of a plain function."},
     m_visit_call},
    {{"visit_BinOp", "self, node",
      "The value of a binary operation, evaluated with the kernel's variables."},
     m_visit_binop},
    {{"visit_Constant", "self, node",
      "The value of a constant."},
     m_visit_constant},
    {{"visit_Expr", "self, node",
      "Compile an expression statement: the instructions it gives enter the instruction list."},
     m_visit_expr},
    {{"visit_Compare", "self, node",
      "Compile a comparison of a register with a constant into a conditional jump."},
     m_visit_compare},
    {{"visit_If", "self, node",
      "Compile an if statement: a run-time branch hook or a register branch."},
     m_visit_if},
    {{"_judgment_jump", "self, node",
      "Compile a register branch: jumps, both arms, closing wait and labels."},
     m_judgment_jump},
    {{"_is_compile_loop_var", "self, node",
      "Whether a for statement iterates a declared variable."},
     m_is_compile_loop_var},
    {{"_is_compile_loop_func", "self, node",
      "Whether a for statement over a declared variable iterates a call."},
     m_is_compile_loop_func},
    {{"visit_For", "self, node",
      "Compile a for statement: unrolled at compile time or a run-time loop hook."},
     m_visit_for},
    {{"visit_While", "self, node",
      "Compile the endless loop while True."},
     m_visit_while},
};

namespace {

// The C function of method M: the arguments bound by its row's signature,
// then its body with self and the values after it (extra positional ones
// last).
template <int M>
PyObject *entry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
  return rt::guarded([&]() -> PyObject * {
    const MethodRow &row = kMethods[M];
    rt::BoundArgs a = row.sig.bind(args, nargs, kwnames);
    py::tuple extra = a.varargs();
    std::vector<PyObject *> values;
    for (std::size_t i = 1; i < row.sig.size(); ++i) values.push_back(a.get(i));
    for (py::handle v : extra) values.push_back(v.ptr());
    return row.body(a[0], values.data(), static_cast<Py_ssize_t>(values.size())).release().ptr();
  });
}

template <int... M>
struct Defs {
  static PyMethodDef *table() {
    static PyMethodDef defs[] = {kMethods[M].sig.def(VELMORA_FN(&entry<M>), METH_FASTCALL | METH_KEYWORDS)...};
    return defs;
  }
};

template <int... M>
PyMethodDef *defs_for(std::integer_sequence<int, M...>) {
  return Defs<M...>::table();
}

}  // namespace

py::dict walk_methods(py::module_ &m) {
  init_support(m);
  PyMethodDef *defs = defs_for(std::make_integer_sequence<int, kMethodCount>());
  py::str modname = m.attr("__name__");
  py::dict out;
  for (int i = 0; i < kMethodCount; ++i) {
    const MethodRow &row = kMethods[i];
    py::object c = rt::steal(PyCFunction_NewEx(&defs[i], nullptr, modname.ptr()));
    py::object fn = rt::python_def(c, row.sig, true, std::string("Kernel.") + row.name(), modname);
    set_own(static_cast<Method>(i), fn.ptr());
    out[row.name()] = fn;
  }
  return out;
}

}  // namespace velmora::bind::kernel
