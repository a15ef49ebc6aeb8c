// What every file of the kernel walk shares: the method table, calls
// through the object (the C++ body directly when the object finds the
// walk's own method), the visitor dispatch, kernel error reports, the
// syntax-tree classes and the kernel module's namespace.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "modules/kernel/attribute_names.h"
#include "modules/kernel/module_state.h"
#include "modules/kernel/text_conversion.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

namespace py = pybind11;

// The walk's methods, in the kernel class's order.
enum Method : int {
  kKernelEval,
  kIsRepeatSymbol,
  kOvFuncPrecall,
  kOvFuncOnIf,
  kOvFuncOnFor,
  kGetAnnotationType,
  kGetValueType,
  kGetCompareType,
  kSetVariableSymbol,
  kSetJudgeSymbol,
  kHandleEq,
  kHandleGt,
  kHandleLt,
  kHandleIn,
  kHandleNoteq,
  kHandleGte,
  kHandleLte,
  kVisitSubscript,
  kVisitAssign,
  kVisitAugAssign,
  kVisitAnnAssign,
  kVisitCall,
  kVisitBinOp,
  kVisitConstant,
  kVisitExpr,
  kVisitCompare,
  kVisitIf,
  kJudgmentJump,
  kIsCompileLoopVar,
  kIsCompileLoopFunc,
  kVisitFor,
  kVisitWhile,
  kMethodCount
};

// A method body: `self` and the arguments after it (their number is checked
// against the method's table row before the body runs).
using Body = py::object (*)(py::handle self, PyObject *const *args, Py_ssize_t nargs);

// One method: its parameter list ("self, node"), the one declaration its
// Python function shows and its C function binds by, and its body.
struct MethodRow {
  rt::Signature sig;
  Body body;
  const char *name() const { return sig.name(); }
  // The positional parameters after self.
  std::size_t nfixed() const { return sig.size() - 1; }
};
extern const MethodRow kMethods[kMethodCount];

// The bodies, by file.
py::object m_kernel_eval(py::handle, PyObject *const *, Py_ssize_t);
py::object m_ov_func_precall(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_subscript(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_call(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_binop(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_constant(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_expr(py::handle, PyObject *const *, Py_ssize_t);
py::object m_is_repeat_symbol(py::handle, PyObject *const *, Py_ssize_t);
py::object m_get_annotation_type(py::handle, PyObject *const *, Py_ssize_t);
py::object m_get_value_type(py::handle, PyObject *const *, Py_ssize_t);
py::object m_set_variable_symbol(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_assign(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_augassign(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_annassign(py::handle, PyObject *const *, Py_ssize_t);
py::object m_ov_func_on_if(py::handle, PyObject *const *, Py_ssize_t);
py::object m_get_compare_type(py::handle, PyObject *const *, Py_ssize_t);
py::object m_set_judge_symbol(py::handle, PyObject *const *, Py_ssize_t);
py::object m_handle_eq(py::handle, PyObject *const *, Py_ssize_t);
py::object m_handle_refused(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_compare(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_if(py::handle, PyObject *const *, Py_ssize_t);
py::object m_judgment_jump(py::handle, PyObject *const *, Py_ssize_t);
py::object m_ov_func_on_for(py::handle, PyObject *const *, Py_ssize_t);
py::object m_is_compile_loop_var(py::handle, PyObject *const *, Py_ssize_t);
py::object m_is_compile_loop_func(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_for(py::handle, PyObject *const *, Py_ssize_t);
py::object m_visit_while(py::handle, PyObject *const *, Py_ssize_t);

// ---- shared state, set when the module loads --------------------------------
struct Ast {
  PyObject *AST, *Call, *Attribute, *Name, *Load, *Constant, *Assign, *BinOp, *AnnAssign, *Subscript, *Compare,
      *If, *For, *While, *Expr, *Eq, *Gt, *Lt, *Break, *Continue, *FunctionDef, *AsyncFunctionDef, *ClassDef,
      *Lambda;
};
const Ast &ast();
// The kernel module's namespace (the global names of every evaluation).
PyObject *globals();
// The interpreter's `ast.copy_location` and the abstract Iterable class.
PyObject *copy_location_fn();
PyObject *iterable_abc();
void init_support(py::module_ &m);
// Records the function object installed for a method (the fast path's test).
void set_own(Method m, PyObject *fn);

// ---- calls through the object -----------------------------------------------
// self.<method>(args...): the C++ body when the object finds the walk's own
// function, the attribute otherwise (a subclass's override takes part).
py::object call(py::handle self, Method m, std::initializer_list<py::handle> args);
// Whether the object finds the walk's own function for a method.
bool own(py::handle self, Method m);
// self.visit(node): the visitor dispatch, in C++ while `visit` and the
// handler found are the visitor's and the walk's own.
py::object visit(py::handle self, py::handle node);
// The value of an expression for a declaration: its handler's value when the
// kernel has one for the node's kind, else the node evaluated with the
// kernel's variables (never silently None).
py::object value_of(py::handle self, py::handle node);
// Any other method of the object, called by name.
py::object call_named(py::handle self, PyObject *name, std::initializer_list<py::handle> args);

// ---- reports ------------------------------------------------------------------
// self._raise_error(KernelParseError, node, msg); never returns.
[[noreturn]] void report(py::handle self, py::handle node, const std::string &msg);
// The same with a Python text as message.
[[noreturn]] void report(py::handle self, py::handle node, py::handle msg);
// The source text of a node as a report shows it ("None" without position).
std::string source_text(py::handle self, py::handle node);

// ---- statements a compiled kernel cannot follow (walk_flow.cpp) -------------
// Refuses the first break, continue or return that statements would run
// after, in the written order, among the statements of a definition's body.
void refuse_flow_statements(py::handle self, py::handle body);
// The same within the body of one loop statement (for or while).
void refuse_flow_statements_in_loop(py::handle self, py::handle loop);

// ---- small helpers ----------------------------------------------------------
bool is_a(py::handle o, PyObject *type);
// A plain name node whose id is one of the texts given.
bool name_is(py::handle node, std::initializer_list<const char *> ids);
// The id of a plain name node as UTF-8 (false when it is no plain name with a text id).
bool name_id(py::handle node, std::string &out);
std::string str_of(py::handle o);
// Whether `key in mapping` (the mapping's own protocol).
bool contains(py::handle mapping, py::handle key);
bool contains(py::handle mapping, const std::string &key);
// copy.copy of a syntax-tree node: made in C++ for the ast module's own
// classes (a new node of the class holding the same field objects), through
// copy.copy for any other class.
py::object shallow_copy(py::handle node);
// Whether shallow_copy copies a node of class t itself (one of the ast
// module's classes, no copy reducer registered for it): no user code sees it.
bool copies_plainly(PyTypeObject *t);
// Appends to / extends the kernel's current instruction list.
void append_ir(py::handle self, py::handle ir);
// Notes the kernel line of the statement that made `ir` beside its `line`
// (`_kernel_line`, read by rt::kernel_line_of for refusals); an instruction
// that takes no attribute is left as it is.
void note_kernel_line(py::handle ir, py::handle lineno);
void extend_ir(py::handle self, py::handle seq);
// Whether an object is an IR instruction.
bool is_ir(py::handle o);
// The registry entry of an ov function when it is registered, else a null object.
py::object registry_entry(py::handle name);
// fn(*args): a registry entry whose call is the registry's own calls its
// wrapped function straight away, as that call does.
py::object call_with(py::handle fn, PyObject *const *args, Py_ssize_t nargs);
// Whether an entry's pre-call step does nothing: its class's own pre_call
// dispatch with no hook installed (on_pre is None).
bool no_pre_hook(py::handle entry);

}  // namespace velmora::bind::kernel
