// Calls and expression evaluation: the call forms, the pre-call step of ov
// calls, evaluation through the printed source text, constants, arithmetic,
// subscripts and expression statements.
#include <array>
#include <cstdint>
#include <string>

#include "modules/kernel/walk_source_cache.h"
#include "modules/kernel/walk_support.h"
#include "runtime/ir/ir.h"
#include "runtime/py/dict_version.h"

namespace velmora::bind::kernel {

namespace {

py::list tables(py::handle self, std::initializer_list<PyObject *> attrs) {
  py::list out;
  for (PyObject *n : attrs) out.append(rt::attr(self, n));
  return out;
}

py::list all_tables(py::handle self) {
  const Names &k = names();
  return tables(self, {k.var_symbol, k.envelope_symbol, k.frame_symbol, k.register_symbol});
}

// The kernel's four tables as all_tables reads them, held without a list
// (one is made only when an evaluation is handed it).
using Tables = std::array<py::object, 4>;
Tables read_tables(py::handle self) {
  const Names &k = names();
  return Tables{rt::attr(self, k.var_symbol), rt::attr(self, k.envelope_symbol), rt::attr(self, k.frame_symbol),
                rt::attr(self, k.register_symbol)};
}
py::list as_list(const Tables &t) {
  py::list out(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), t[i].inc_ref().ptr());
  return out;
}

// The message of a failed evaluation: "Function Parse Error, " + str(exc).
py::object parse_error_text(py::handle exc) {
  PyObject *s = PyObject_Str(exc.ptr());
  if (!s) {
    PyErr_Clear();
    s = PyUnicode_FromString(Py_TYPE(exc.ptr())->tp_name);
    if (!s) throw py::error_already_set();
  }
  py::object text = py::reinterpret_steal<py::object>(s);
  return rt::steal(PyUnicode_FromFormat("Function Parse Error, %U", text.ptr()));
}

// The names an evaluation sees: `self`, `node` and `locals_list`, then the
// names of every table in turn (a later table's name wins).
py::dict eval_locals(py::handle self, py::handle node, py::handle locals_list) {
  static PyObject *const k_self = rt::key("self");
  static PyObject *const k_node = rt::key("node");
  static PyObject *const k_locals_list = rt::key("locals_list");
  py::tuple maps = rt::snapshot(locals_list);
  py::dict locals;
  rt::check(PyDict_SetItem(locals.ptr(), k_self, self.ptr()) == 0);
  rt::check(PyDict_SetItem(locals.ptr(), k_node, node.ptr()) == 0);
  rt::check(PyDict_SetItem(locals.ptr(), k_locals_list, locals_list.ptr()) == 0);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(maps.ptr()); ++i)
    rt::check(PyDict_Update(locals.ptr(), PyTuple_GET_ITEM(maps.ptr(), i)) == 0);
  return locals;
}

// A failed evaluation (printing and compiling included) reported as a kernel
// error on `node`, with the interpreter's error as its cause.
[[noreturn]] void report_failed(py::handle self, py::error_already_set &e, py::handle node) {
  if (!e.matches(PyExc_Exception)) throw;
  py::object original = e.value();
  py::object msg = parse_error_text(original);
  try {
    report(self, node, msg);
  } catch (py::error_already_set &raised) {
    py::object v = raised.value();
    if (v && PyExceptionInstance_Check(v.ptr()) && v.ptr() != original.ptr()) {
      Py_INCREF(original.ptr());
      PyException_SetCause(v.ptr(), original.ptr());
    }
    throw;
  }
}

// The pre-call step's copy of an `ov.name(...)` call: the function the bare name.
py::object bare_copy(py::handle node, py::handle attr) {
  py::object copy = shallow_copy(node);
  py::object load = rt::steal(PyObject_CallNoArgs(ast().Load));
  py::object bare = rt::steal(PyObject_CallFunctionObjArgs(ast().Name, attr.ptr(), load.ptr(), nullptr));
  rt::set_attr(copy, names().func, bare);
  return copy;
}

// Whether compiled code names `name` (a global or a local it reads or sets).
bool code_names(PyObject *code, PyObject *name) {
  if (!PyCode_Check(code)) return true;
  py::object held = names_of_code(code);
  PyObject *names = held.ptr();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i)
    if (PyTuple_GET_ITEM(names, i) == name) return true;
  return false;
}

// A plain dict's entry for an interned text, as the last look-ups found it,
// kept while the dict keeps its version tag (every change of a dict renews
// it, and no other dict shares it; where none is read, nothing is kept). The
// value is the dict's own (borrowed).
struct KeptLookup {
  PyObject *dict = nullptr;  // compared only
  std::uint64_t dict_tag = 0;
  PyObject *name = nullptr;  // held
  PyObject *value = nullptr;
};
KeptLookup g_lookups[32];

// dict[name] for a plain dict (borrowed; null when it holds no such key).
PyObject *dict_entry(PyObject *dict, PyObject *name) {
  const std::uint64_t tag =
      PyUnicode_CheckExact(name) && PyUnicode_CHECK_INTERNED(name) ? rt::dict_version(dict) : 0;
  KeptLookup *slot = nullptr;
  if (tag) {
    const auto bits = reinterpret_cast<std::uintptr_t>(dict) ^ (reinterpret_cast<std::uintptr_t>(name) >> 4);
    slot = &g_lookups[((bits >> 4) * 0x9E3779B97F4A7C15ULL) >> 59];
    if (slot->dict == dict && slot->name == name && rt::dict_unchanged(slot->dict_tag, dict)) return slot->value;
  }
  PyObject *found = PyDict_GetItemWithError(dict, name);
  if (!found && PyErr_Occurred()) throw py::error_already_set();
  if (slot && rt::dict_unchanged(tag, dict)) {  // the look-up changed nothing
    PyObject *old = slot->name;
    *slot = KeptLookup{dict, tag, Py_NewRef(name), found};
    Py_XDECREF(old);  // an exact str: releasing it runs no user code
  }
  return found;
}

// What the name look-up of an evaluation with these tables finds for `name`
// (a function or an argument): the last table that holds it, else the
// kernel namespace. A null object when that is not plainly known (a table
// that is no plain dict, a name the evaluation binds itself, a built-in or
// unbound name).
py::object bare_function(const Tables &tables, py::handle name) {
  static PyObject *const own_names[] = {rt::key("self"), rt::key("node"), rt::key("locals_list")};
  for (std::size_t i = tables.size(); i-- > 0;) {
    PyObject *table = tables[i].ptr();
    if (!PyDict_CheckExact(table)) return py::object();
    if (PyDict_GET_SIZE(table) == 0) continue;  // an empty table holds nothing (no key compared: no user code)
    if (PyObject *found = dict_entry(table, name.ptr())) return py::reinterpret_borrow<py::object>(found);
  }
  const bool interned = PyUnicode_CheckExact(name.ptr()) && PyUnicode_CHECK_INTERNED(name.ptr());
  for (PyObject *own : own_names)
    if (interned ? name.ptr() == own : PyUnicode_Compare(name.ptr(), own) == 0) return py::object();
  PyObject *found = dict_entry(globals(), name.ptr());
  return found ? py::reinterpret_borrow<py::object>(found) : py::object();
}

// `ov.name(...)` the short way, giving what the pre-call step and the
// evaluation give the long way: when the object finds the walk's own of
// both, the call is a plain one without keywords and its entry (if any) has
// no pre-call hook, the pre-call step's copy is seen by nobody, so it is
// made only when its text must be printed, an error names it, or the
// expression names `node`. A null object otherwise (the caller goes the
// long way).
//
// `known`: the call's bare call found by identity in an unrolled loop (the
// call's shape stands as checked when it was kept: `func` is not read and
// may be null).
py::object short_ov_call(py::handle self, py::handle node, py::handle func, const BareCall *known) {
  static PyObject *const k_node = rt::key("node");
  if (!copies_plainly(Py_TYPE(node.ptr())) || (!known && !plain_node_type(Py_TYPE(func.ptr()))))
    return py::object();
  if (!own(self, kOvFuncPrecall) || !own(self, kKernelEval)) return py::object();
  py::object attr;
  if (known) {
    attr = known->name;
  } else {
    attr = rt::attr(func, names().attr);
    if (!PyUnicode_CheckExact(attr.ptr())) return py::object();
    py::object keywords = rt::attr(node, names().keywords);
    if (!PyList_CheckExact(keywords.ptr()) || PyList_GET_SIZE(keywords.ptr()) != 0) return py::object();
  }
  py::object entry = registry_entry(attr);
  if (entry && !no_pre_hook(entry)) return py::object();
  py::object copy;
  auto copied = [&]() -> py::handle {
    if (!copy) copy = bare_copy(node, attr);
    return copy;
  };
  Tables tables = read_tables(self);
  BareCall bare;
  try {
    if (known)
      bare = *known;
    else
      bare = bare_call_code(node, attr, [&] { return py::reinterpret_borrow<py::object>(copied()); });
    if (!bare.code) bare.code = expression_code(copied());
  } catch (py::error_already_set &e) {
    report_failed(self, e, copied());
  }
  // Constant and named arguments: the function and the names the evaluation's look-up finds, called.
  py::object fn = bare.args ? bare_function(tables, bare.name) : py::object();
  py::object held[kMaxPlainArgs];
  PyObject *items[kMaxPlainArgs];
  Py_ssize_t nargs = bare.args ? PyTuple_GET_SIZE(bare.args.ptr()) : 0;
  for (Py_ssize_t i = 0; fn && i < nargs; ++i) {
    PyObject *name = PyTuple_GET_ITEM(bare.names.ptr(), i);
    if (name == Py_None) {
      items[i] = PyTuple_GET_ITEM(bare.args.ptr(), i);
      continue;
    }
    held[i] = bare_function(tables, name);
    if (!held[i]) fn = py::object();  // not plainly known: the evaluation proper
    items[i] = held[i].ptr();
  }
  py::dict locals;
  if (!fn) locals = eval_locals(self, code_names(bare.code.ptr(), k_node) ? copied() : node, as_list(tables));
  try {
    if (!fn) return rt::steal(PyEval_EvalCode(bare.code.ptr(), globals(), locals.ptr()));
    return call_with(fn, items, nargs);
  } catch (py::error_already_set &e) {
    report_failed(self, e, copied());
  }
}

}  // namespace

py::object m_kernel_eval(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::dict locals = eval_locals(self, node, args[1]);
  try {
    py::object code = expression_code(node);
    return rt::steal(PyEval_EvalCode(code.ptr(), globals(), locals.ptr()));
  } catch (py::error_already_set &e) {
    report_failed(self, e, node);
  }
}

py::object m_ov_func_precall(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object copy = shallow_copy(node);
  py::object func = rt::attr(node, names().func);
  py::object attr = rt::attr(func, names().attr);
  py::object load = rt::steal(PyObject_CallNoArgs(ast().Load));
  py::object bare = rt::steal(PyObject_CallFunctionObjArgs(ast().Name, attr.ptr(), load.ptr(), nullptr));
  rt::set_attr(copy, names().func, bare);
  py::object keywords = rt::attr(copy, names().keywords);
  int has_keywords = PyObject_IsTrue(keywords.ptr());
  if (has_keywords < 0) throw py::error_already_set();
  if (has_keywords) report(self, copy, "Function ov." + str_of(attr) + " could not have keywords");
  py::object entry = registry_entry(attr);
  if (entry) call_named(entry, names().pre_call, {self, copy});
  return copy;
}

namespace {

// `ov.name(...)`: the short way when it can be gone, else the pre-call step
// and the evaluation of its copy.
py::object ov_call(py::handle self, py::handle node, py::handle func, const BareCall *known) {
  py::object value = short_ov_call(self, node, func, known);
  if (value) return value;
  py::object copy = call(self, kOvFuncPrecall, {node});
  return call(self, kKernelEval, {copy, all_tables(self)});
}

}  // namespace

py::object m_visit_call(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::handle node = args[0];
  py::object value;
  BareCall known;
  if (loop_bare_call(node, known)) {
    value = ov_call(self, node, py::handle(), &known);  // an ov call, its shape unchanged since it was kept
  } else if (py::object func = rt::attr(node, names().func); is_a(func, ast().Attribute)) {
    py::object base = rt::attr(func, names().value);
    if (name_is(base, {"ov", "orvix"})) {
      value = ov_call(self, node, func, nullptr);
    } else if (name_is(base, {"np", "numpy"})) {
      value = call(self, kKernelEval, {node, tables(self, {names().var_symbol})});
    } else {
      report(self, node, "Unallowed function call");
    }
  } else if (is_a(func, ast().Name)) {
    value = call(self, kKernelEval, {node, py::list()});
  } else {
    report(self, node, "Unallowed function call");
  }
  if (is_ir(value)) {
    // As setting the attributes does (the instance dict of a plain IR class directly).
    py::object lineno = rt::attr(node, names().lineno);
    rt::set_field(value.ptr(), names().line, lineno.ptr());
    rt::set_field(value.ptr(), names().kernel, self.ptr());
  }
  return value;
}

py::object m_visit_constant(py::handle, PyObject *const *args, Py_ssize_t) { return rt::attr(args[0], names().value); }

py::object m_visit_binop(py::handle self, PyObject *const *args, Py_ssize_t) {
  return call(self, kKernelEval, {args[0], tables(self, {names().var_symbol})});
}

py::object m_visit_subscript(py::handle self, PyObject *const *args, Py_ssize_t) {
  return call(self, kKernelEval, {args[0], tables(self, {names().var_symbol})});
}

namespace {

// Whether a node holds a call anywhere inside it.
bool holds_call(py::handle node) {
  py::object walk = rt::steal(PyObject_CallOneArg(state().ast_walk.ptr(), node.ptr()));
  py::object it = rt::steal(PyObject_GetIter(walk.ptr()));
  while (PyObject *item = PyIter_Next(it.ptr())) {
    py::object held = py::reinterpret_steal<py::object>(item);
    if (is_a(held, ast().Call)) return true;
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return false;
}

// The value of an expression statement. A kind the walk has no handler for
// (a tuple or list display, a conditional expression, a boolean operation)
// whose children hold calls is evaluated as a whole with the kernel's
// variables, as a declaration's value is: its calls are made once, as
// written, and what they give is kept (or refused, as a nested ov call is),
// never made and silently dropped.
py::object statement_value(py::handle self, py::handle node) {
  if (is_a(node, ast().Call) || !holds_call(node)) return visit(self, node);
  return value_of(self, node);
}

}  // namespace

py::object m_visit_expr(py::handle self, PyObject *const *args, Py_ssize_t) {
  py::object value = statement_value(self, rt::attr(args[0], names().value));
  if (is_ir(value)) {
    append_ir(self, value);
  } else if (PyTuple_Check(value.ptr())) {
    // Only the instructions of a tuple enter the list, in their order. They
    // keep their own `line`; the statement's line is noted beside it, for a
    // later refusal of one of them to name the statement (rt::kernel_line_of).
    py::object lineno = rt::attr(args[0], names().lineno);
    py::tuple items = rt::snapshot(value);
    py::list irs;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
      PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
      if (!is_ir(item)) continue;
      irs.append(item);
      note_kernel_line(item, lineno);
    }
    if (PyList_GET_SIZE(irs.ptr())) extend_ir(self, irs);
  }
  return py::none();
}

}  // namespace velmora::bind::kernel
