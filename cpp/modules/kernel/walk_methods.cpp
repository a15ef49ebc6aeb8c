// The method table of the kernel walk and the function objects made from it:
// small Python functions `def name(self, ...): return _c(self, ...)` around
// C functions, so the kernel class binds them as methods and inspect, help
// and pickling by reference see plain methods of `Kernel`.
#include <string>

#include "modules/kernel/walk.h"
#include "modules/kernel/walk_support.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::kernel {

const MethodRow kMethods[kMethodCount] = {
    {"_kernel_eval", "node, locals_list", "Evaluate an expression node from its source text with the given symbol tables as local names.", m_kernel_eval, 2, false},
    {"_is_repeat_symbol", "name", "Whether a name is already declared in one of the symbol tables.", m_is_repeat_symbol, 1, false},
    {"_ov_func_precall", "node", "Copy an ov call with its bare function name and run the function's pre-call hook.", m_ov_func_precall, 1, false},
    {"_ov_func_on_if", "call_node, if_node, *args", "Hand an if statement to the if hook of the ov function its test calls.", m_ov_func_on_if, 2, true},
    {"_ov_func_on_for", "call_node, for_node, *args", "Hand a for statement to the for hook of the ov function it iterates.", m_ov_func_on_for, 2, true},
    {"_get_annotation_type", "node", "The type name a declaration's or parameter's annotation gives.", m_get_annotation_type, 1, false},
    {"_get_value_type", "node", "The function name of the call an assignment assigns.", m_get_value_type, 1, false},
    {"_get_compare_type", "node", "The comparison operators of an if statement's test.", m_get_compare_type, 1, false},
    {"_set_variable_symbol", "_type, ins, node, sym", "Declare a name with its type name and value.", m_set_variable_symbol, 4, false},
    {"_set_judge_symbol", "left_node, right_node, node", "Compile a comparison by the handler of its operator.", m_set_judge_symbol, 3, false},
    {"_handle_eq", "left_node, right_node, node", "Emit the conditional jump of a register compared with a constant.", m_handle_eq, 3, false},
    {"_handle_gt", "left_node, right_node, node", "Refuse a greater-than comparison.", m_handle_refused, 3, false},
    {"_handle_lt", "left_node, right_node, node", "Refuse a less-than comparison.", m_handle_refused, 3, false},
    {"_handle_in", "left_node, right_node, node", "Refuse a membership comparison.", m_handle_refused, 3, false},
    {"_handle_noteq", "left_node, right_node, node", "Refuse a not-equal comparison.", m_handle_refused, 3, false},
    {"_handle_gte", "left_node, right_node, node", "Refuse a greater-or-equal comparison.", m_handle_refused, 3, false},
    {"_handle_lte", "left_node, right_node, node", "Refuse a less-or-equal comparison.", m_handle_refused, 3, false},
    {"visit_Subscript", "node", "The value of a subscript, evaluated with the kernel's variables.", m_visit_subscript, 1, false},
    {"visit_Assign", "node", "Compile a re-assignment of a declared name from capture, receive or ins_envelope.", m_visit_assign, 1, false},
    {"visit_AugAssign", "node", "Compile an augmented assignment as the assignment of a binary operation.", m_visit_augassign, 1, false},
    {"visit_AnnAssign", "node", "Compile a declaration.", m_visit_annassign, 1, false},
    {"visit_Call", "node", "The value of a call in the ov or np namespace or of a plain function.", m_visit_call, 1, false},
    {"visit_BinOp", "node", "The value of a binary operation, evaluated with the kernel's variables.", m_visit_binop, 1, false},
    {"visit_Constant", "node", "The value of a constant.", m_visit_constant, 1, false},
    {"visit_Expr", "node", "Compile an expression statement: the instructions it gives enter the instruction list.", m_visit_expr, 1, false},
    {"visit_Compare", "node", "Compile a comparison of a register with a constant into a conditional jump.", m_visit_compare, 1, false},
    {"visit_If", "node", "Compile an if statement: a run-time branch hook or a register branch.", m_visit_if, 1, false},
    {"_judgment_jump", "node", "Compile a register branch: jumps, both arms, closing wait and labels.", m_judgment_jump, 1, false},
    {"_is_compile_loop_var", "node", "Whether a for statement iterates a declared variable.", m_is_compile_loop_var, 1, false},
    {"_is_compile_loop_func", "node", "Whether a for statement over a declared variable iterates a call.", m_is_compile_loop_func, 1, false},
    {"visit_For", "node", "Compile a for statement: unrolled at compile time or a run-time loop hook.", m_visit_for, 1, false},
    {"visit_While", "node", "Compile the endless loop while True.", m_visit_while, 1, false},
};

namespace {

template <int M>
PyObject *entry(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  return rt::guard([&]() -> py::object {
    const MethodRow &row = kMethods[M];
    Py_ssize_t need = row.nfixed + 1;
    if (nargs < need || (!row.varargs && nargs != need)) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given", row.name, need, nargs);
      throw py::error_already_set();
    }
    return row.body(args[0], args + 1, nargs - 1);
  });
}

template <int... M>
struct Defs {
  static PyMethodDef *table() {
    static PyMethodDef defs[] = {{kMethods[M].name, VELMORA_FN(&entry<M>),
                                  METH_FASTCALL, nullptr}...};
    return defs;
  }
};

template <int... M>
PyMethodDef *defs_for(std::integer_sequence<int, M...>) {
  return Defs<M...>::table();
}

std::string call_args(const MethodRow &row) {
  std::string out = "self";
  std::string p = row.params;
  if (!p.empty()) out += ", " + p;
  return out;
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
    std::string params = call_args(row);
    py::object fn = rt::python_def(c, row.name, params, params, true, std::string("Kernel.") + row.name, modname,
                                   row.doc);
    set_own(static_cast<Method>(i), fn.ptr());
    out[row.name] = fn;
  }
  return out;
}

}  // namespace velmora::bind::kernel
