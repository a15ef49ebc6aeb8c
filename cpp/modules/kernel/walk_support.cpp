// Calls through the object, the visitor dispatch, reports and the shared
// objects of the kernel walk.
#include "modules/kernel/walk_support.h"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "modules/kernel/walk_source_cache.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/dict_version.h"
#include "runtime/py/instance_dict.h"
#include "runtime/ir/ir.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::kernel {

namespace {

Ast g_ast{};
PyObject *g_globals = nullptr;
PyObject *g_copy = nullptr;
PyObject *g_copy_location = nullptr;
PyObject *g_iterable = nullptr;
PyObject *g_nodevisitor_visit = nullptr;
PyObject *g_own[kMethodCount] = {};
// The registry class's own look-up members and an entry's own pre-call
// dispatch, kept when the module loads (compared by identity).
PyObject *g_registry_cls = nullptr;
PyObject *g_has_func = nullptr;
PyObject *g_get_func = nullptr;
PyObject *g_pre_call = nullptr;
PyObject *g_names[kMethodCount] = {};
PyObject *g_object_class = nullptr;  // object's own `__class__` descriptor

// "visit_" + class name, per node type (types held, so no address is
// reused), kept while the class keeps its version tag (no member of it or a
// base changed: `__class__` is still object's own) and its name object.
struct TypeName {
  py::object type;
  unsigned int type_tag;
  py::object class_name;  // the class's __name__ when the name was made (compared by identity)
  py::object name;
  int method;  // the walk method of that name, or -1
};
std::unordered_map<PyTypeObject *, TypeName> &handler_names() {
  static auto *m = new std::unordered_map<PyTypeObject *, TypeName>();
  return *m;
}
// Interned method name -> walk method.
std::unordered_map<PyObject *, int> &own_by_name() {
  static auto *m = new std::unordered_map<PyObject *, int>();
  return *m;
}

PyObject *ast_class(py::module_ &mod, const char *name) {
  return py::object(mod.attr(name)).release().ptr();  // kept for the life of the process
}

// The handler name for a node: "visit_" + node.__class__.__name__; with the
// walk method of that name in `method` (-1 for none).
py::object handler_name(py::handle node, int &method) {
  PyTypeObject *t = Py_TYPE(node.ptr());
  auto &cache = handler_names();
  auto it = cache.find(t);
  if (it != cache.end() && rt::type_unchanged(it->second.type_tag, t)) {
    py::object class_name = rt::steal(PyType_GetName(t));  // the class's own: runs no user code
    if (class_name.ptr() == it->second.class_name.ptr()) {
      method = it->second.method;
      return it->second.name;
    }
  }
  py::object cls = rt::attr(node, names().__class__);
  py::object cname = rt::attr(cls, names().__name__);
  if (!PyUnicode_Check(cname.ptr())) throw py::type_error("a node's class name is no text");
  py::object name = rt::steal(PyUnicode_FromFormat("visit_%U", cname.ptr()));
  PyUnicode_InternInPlace(&name.ptr());
  auto own = own_by_name().find(name.ptr());
  method = own == own_by_name().end() ? -1 : own->second;
  // Kept only for a node whose `__class__` is object's own (its class, read by the generic look-up) and
  // whose class's name is the one just read.
  if (cls.ptr() != reinterpret_cast<PyObject *>(t) || t->tp_getattro != PyObject_GenericGetAttr ||
      rt::class_finds(t, names().__class__) != g_object_class)
    return name;
  const unsigned int tag = rt::assign_type_version(t);
  py::object class_name = rt::steal(PyType_GetName(t));
  if (!tag || class_name.ptr() != cname.ptr()) return name;
  if (cache.size() > 4096) cache.clear();  // releases classes and texts only: no user code
  cache.insert_or_assign(t, TypeName{py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t)), tag,
                                     class_name, name, method});
  return name;
}

py::object vectorcall_method(PyObject *name, py::handle self, std::initializer_list<py::handle> args) {
  PyObject *stack[8];
  std::size_t n = 0;
  stack[n++] = self.ptr();
  for (py::handle a : args) stack[n++] = a.ptr();
  return rt::steal(PyObject_VectorcallMethod(name, stack, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace

const Ast &ast() { return g_ast; }
PyObject *globals() { return g_globals; }
PyObject *copy_location_fn() { return g_copy_location; }
PyObject *iterable_abc() { return g_iterable; }

void init_support(py::module_ &m) {
  py::module_ a = py::module_::import("ast");
  g_ast = Ast{ast_class(a, "AST"),      ast_class(a, "Call"),        ast_class(a, "Attribute"),
              ast_class(a, "Name"),     ast_class(a, "Load"),        ast_class(a, "Constant"),
              ast_class(a, "Assign"),   ast_class(a, "BinOp"),       ast_class(a, "AnnAssign"),
              ast_class(a, "Subscript"), ast_class(a, "Compare"),    ast_class(a, "If"),
              ast_class(a, "For"),      ast_class(a, "While"),       ast_class(a, "Expr"),
              ast_class(a, "Eq"),       ast_class(a, "Gt"),          ast_class(a, "Lt"),
              ast_class(a, "Break"),    ast_class(a, "Continue"),    ast_class(a, "FunctionDef"),
              ast_class(a, "AsyncFunctionDef"), ast_class(a, "ClassDef"), ast_class(a, "Lambda")};
  g_copy_location = py::object(a.attr("copy_location")).release().ptr();
  g_nodevisitor_visit = py::object(a.attr("NodeVisitor").attr("visit")).release().ptr();
  g_copy = py::object(py::module_::import("copy").attr("copy")).release().ptr();
  g_iterable = py::object(py::module_::import("collections.abc").attr("Iterable")).release().ptr();
  g_object_class = rt::kept_member(reinterpret_cast<PyObject *>(&PyBaseObject_Type), names().__class__);
  g_globals = m.attr("__dict__").ptr();
  Py_INCREF(g_globals);
  rt::import_ir();
  g_registry_cls = global("KernelFunction").release().ptr();  // kept for the life of the process
  g_has_func = rt::kept_member(g_registry_cls, rt::key("has_func"));
  g_get_func = rt::kept_member(g_registry_cls, rt::key("get_func"));
  g_pre_call = rt::kept_member(g_registry_cls, rt::key("pre_call"));
  for (int i = 0; i < kMethodCount; ++i) {
    g_names[i] = rt::key(kMethods[i].name());
    own_by_name()[g_names[i]] = i;
  }
}

void set_own(Method m, PyObject *fn) {
  Py_XINCREF(fn);
  Py_XDECREF(g_own[m]);
  g_own[m] = fn;
}

namespace {

// What rt::finds_own answered for the walk's methods (bit m) and `visit`
// (bit kMethodCount) on one object, kept while the object's class keeps its
// version (any change of the class or a base renews it) and the object its
// instance dict unchanged (the dict's version): the answers hang on nothing
// else. Where no dict version is read (3.13 on), every call asks.
struct OwnAnswers {
  PyTypeObject *type = nullptr;  // compared by identity only, never used
  unsigned int type_tag = 0;
  PyObject *dict = nullptr;  // compared by identity only, never used
  std::uint64_t dict_tag = 0;
  std::uint64_t known = 0, found = 0;
};
static_assert(kMethodCount < 64);
OwnAnswers g_answers;

bool finds_own_kept(PyObject *self, int bit, PyObject *name, PyObject *expected) {
  if constexpr (!rt::kDictVersions) return rt::finds_own(self, name, expected);
  PyTypeObject *t = Py_TYPE(self);
  const unsigned int type_tag = rt::type_version(t);
  if (!type_tag || t->tp_getattro != PyObject_GenericGetAttr) return rt::finds_own(self, name, expected);
  PyObject *dict = nullptr;
  std::uint64_t dict_tag = 0;
  if (t->tp_dictoffset != 0) {
    dict = rt::instance_dict(self);
    if (!dict) throw py::error_already_set();
    dict_tag = rt::dict_version(dict);
    if (!dict_tag) return rt::finds_own(self, name, expected);
  }
  OwnAnswers &a = g_answers;
  if (a.type != t || !rt::type_unchanged(a.type_tag, t) || a.dict != dict || (dict && !rt::dict_unchanged(a.dict_tag, dict)))
    a = OwnAnswers{t, type_tag, dict, dict_tag, 0, 0};
  const std::uint64_t b = std::uint64_t{1} << bit;
  if (a.known & b) return a.found & b;
  const bool found = rt::finds_own(self, name, expected);  // runs no user code
  a.known |= b;
  if (found) a.found |= b;
  return found;
}

}  // namespace

bool own(py::handle self, Method m) { return g_own[m] && finds_own_kept(self.ptr(), m, g_names[m], g_own[m]); }

py::object call(py::handle self, Method m, std::initializer_list<py::handle> args) {
  if (own(self, m)) {
    PyObject *stack[8];
    Py_ssize_t n = 0;
    for (py::handle a : args) stack[n++] = a.ptr();
    return kMethods[m].body(self, stack, n);
  }
  return vectorcall_method(g_names[m], self, args);
}

py::object call_named(py::handle self, PyObject *name, std::initializer_list<py::handle> args) {
  return vectorcall_method(name, self, args);
}

py::object visit(py::handle self, py::handle node) {
  static PyObject *const k_visit = rt::key("visit");
  static PyObject *const k_generic = rt::key("generic_visit");
  if (!finds_own_kept(self.ptr(), kMethodCount, k_visit, g_nodevisitor_visit))
    return vectorcall_method(k_visit, self, {node});
  if (Py_EnterRecursiveCall(" while compiling a kernel")) throw py::error_already_set();
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  int m;
  py::object name = handler_name(node, m);
  if (m >= 0) {
    if (g_own[m] && finds_own_kept(self.ptr(), m, name.ptr(), g_own[m])) {
      PyObject *arg = node.ptr();
      if (kMethods[m].nfixed() != 1) return call(self, static_cast<Method>(m), {node});
      return kMethods[m].body(self, &arg, 1);
    }
  }
  PyObject *meth = PyObject_GetAttr(self.ptr(), name.ptr());
  if (!meth) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return vectorcall_method(k_generic, self, {node});
  }
  py::object bound = py::reinterpret_steal<py::object>(meth);
  return rt::steal(PyObject_CallOneArg(meth, node.ptr()));
}

py::object value_of(py::handle self, py::handle node) {
  int method;
  py::object name = handler_name(node, method);
  PyObject *meth = PyObject_GetAttr(self.ptr(), name.ptr());
  if (meth) {
    Py_DECREF(meth);
    return visit(self, node);
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  py::list tables;
  tables.append(rt::attr(self, names().var_symbol));
  return call(self, kKernelEval, {node, tables});
}

// ---- reports ------------------------------------------------------------------
[[noreturn]] void report(py::handle self, py::handle node, py::handle msg) {
  py::object err = global("KernelParseError");
  static PyObject *const k_raise = rt::key("_raise_error");
  vectorcall_method(k_raise, self, {err, node, msg});
  // An override that returned: the refusal still stands.
  PyErr_SetObject(err.ptr(), msg.ptr());
  throw py::error_already_set();
}

[[noreturn]] void report(py::handle self, py::handle node, const std::string &msg) {
  py::object text = rt::steal(PyUnicode_FromStringAndSize(msg.data(), static_cast<Py_ssize_t>(msg.size())));
  report(self, node, text);
}

std::string source_text(py::handle self, py::handle node) {
  py::object seg = call_named(self, names()._get_line_source, {node});
  return str_of(seg);
}

// ---- small helpers ----------------------------------------------------------
namespace {
// The interned text of a literal (one per literal address, held for the process).
PyObject *interned(const char *literal) {
  static auto *texts = new std::unordered_map<const char *, PyObject *>();
  auto it = texts->find(literal);
  if (it == texts->end()) it = texts->emplace(literal, rt::key(literal)).first;
  return it->second;
}
}  // namespace

bool is_a(py::handle o, PyObject *type) { return PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject *>(type)); }

bool name_id(py::handle node, std::string &out) {
  if (!is_a(node, g_ast.Name)) return false;
  py::object id = rt::attr(node, names().id);
  if (!PyUnicode_Check(id.ptr())) return false;
  out = utf8(id);
  return true;
}

bool name_is(py::handle node, std::initializer_list<const char *> ids) {
  if (!is_a(node, g_ast.Name)) return false;
  py::object id = rt::attr(node, names().id);
  if (!PyUnicode_Check(id.ptr())) return false;
  if (PyUnicode_CHECK_INTERNED(id.ptr())) {  // the parser's names: an interned text is equal only to itself
    for (const char *s : ids)
      if (id.ptr() == interned(s)) return true;
    if (PyUnicode_CheckExact(id.ptr())) return false;
  }
  for (const char *s : ids)
    if (PyUnicode_CompareWithASCIIString(id.ptr(), s) == 0) return true;
  return false;
}

std::string str_of(py::handle o) {
  py::object s = rt::steal(PyObject_Str(o.ptr()));
  return utf8(s);
}

bool contains(py::handle mapping, py::handle key) {
  int r = PySequence_Contains(mapping.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool contains(py::handle mapping, const std::string &key) {
  py::object k = rt::steal(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
  return contains(mapping, k);
}

bool copies_plainly(PyTypeObject *t) {
  static PyObject *const dispatch = py::object(py::module_::import("copyreg").attr("dispatch_table")).release().ptr();
  bool reducer = PyDict_Check(dispatch) && PyDict_Contains(dispatch, reinterpret_cast<PyObject *>(t)) == 1;
  return plain_node_type(t) && t->tp_new && !reducer;
}

py::object shallow_copy(py::handle node) {
  PyTypeObject *t = Py_TYPE(node.ptr());
  if (!copies_plainly(t)) return rt::steal(PyObject_CallOneArg(g_copy, node.ptr()));
  // What copy.copy does for these classes (the class called without arguments, then the instance dict
  // updated from the original's), without running the constructor's defaults that the update replaces.
  py::tuple none;
  py::object copy = rt::steal(t->tp_new(t, none.ptr(), nullptr));
  py::object from = rt::steal(PyObject_GenericGetDict(node.ptr(), nullptr));
  py::object to = rt::steal(PyObject_GenericGetDict(copy.ptr(), nullptr));
  rt::check(PyDict_Update(to.ptr(), from.ptr()) == 0);
  return copy;
}

void note_kernel_line(py::handle ir, py::handle lineno) {
  static PyObject *const k_noted = rt::key("_kernel_line");
  if (PyObject_SetAttr(ir.ptr(), k_noted, lineno.ptr()) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(PyExc_TypeError))
      throw py::error_already_set();
    PyErr_Clear();  // an instruction that takes no note: its refusals name the definition
  }
}

void append_ir(py::handle self, py::handle ir) {
  py::object list = rt::attr(self, names().instruction_list);
  if (PyList_CheckExact(list.ptr())) {
    rt::check(PyList_Append(list.ptr(), ir.ptr()) == 0);
    return;
  }
  static PyObject *const k_append = rt::key("append");
  vectorcall_method(k_append, list, {ir});
}

void extend_ir(py::handle self, py::handle seq) {
  py::object list = rt::attr(self, names().instruction_list);
  static PyObject *const k_extend = rt::key("extend");
  vectorcall_method(k_extend, list, {seq});
}

bool is_ir(py::handle o) { return (rt::categories(o.ptr()) & rt::kIR) != 0; }

namespace {

// The registry's table when `KernelFunction` of the kernel namespace looks
// names up with the registry's own has_func and get_func (they find a plain
// name, one without "." or "(", under itself), else a null object.
py::object own_registry_table(py::handle reg, py::handle name) {
  static PyObject *const k_has_func = rt::key("has_func");
  static PyObject *const k_get_func = rt::key("get_func");
  if (!PyUnicode_CheckExact(name.ptr()) || !PyType_Check(reg.ptr()) || Py_TYPE(reg.ptr()) != &PyType_Type)
    return py::object();
  auto *t = reinterpret_cast<PyTypeObject *>(reg.ptr());
  if (!g_has_func || rt::class_finds(t, k_has_func) != g_has_func || rt::class_finds(t, k_get_func) != g_get_func)
    return py::object();
  const Py_ssize_t len = PyUnicode_GET_LENGTH(name.ptr());
  if (PyUnicode_FindChar(name.ptr(), '.', 0, len, 1) != -1 || PyUnicode_FindChar(name.ptr(), '(', 0, len, 1) != -1)
    return py::object();
  py::object table = rt::attr(reg, names().all_func);
  if (!PyDict_CheckExact(table.ptr())) return py::object();
  return table;
}

}  // namespace

namespace {

// What a registry entry's attributes `on_pre` and `_func` read and whether it
// finds the registry's own pre_call, kept for the entries met last while the
// entry's class keeps its version tag and its instance dict its version: the
// class finds no data descriptor of either name and the dict holds both, so
// the attribute reads are that dict's entries, unchanged.
struct EntryFacts {
  PyObject *entry = nullptr;  // compared only, never used
  PyTypeObject *type = nullptr;
  unsigned int type_tag = 0;
  PyObject *dict = nullptr;
  std::uint64_t dict_tag = 0;
  bool own_pre_call = false;
  PyObject *on_pre = nullptr;  // borrowed from the dict, which is unchanged while the facts hold
  PyObject *func = nullptr;    // likewise
};
constexpr int kKeptEntries = 8;
EntryFacts g_entry_facts[kKeptEntries];
int g_next_entry = 0;

PyObject *k_on_pre_name() {
  static PyObject *const k = rt::key("on_pre");
  return k;
}
PyObject *k_func_name() {
  static PyObject *const k = rt::key("_func");
  return k;
}
PyObject *k_pre_call_name() {
  static PyObject *const k = rt::key("pre_call");
  return k;
}

// The facts of `entry` (null when they cannot be kept: the attribute protocol is asked then).
const EntryFacts *entry_facts(PyObject *entry) {
  PyTypeObject *t = Py_TYPE(entry);
  const unsigned int type_tag = rt::type_version(t);
  if (t->tp_getattro != PyObject_GenericGetAttr || !type_tag) return nullptr;
  PyObject *dict = PyObject_GenericGetDict(entry, nullptr);
  if (!dict) {
    PyErr_Clear();
    return nullptr;
  }
  Py_DECREF(dict);  // the entry keeps it
  const std::uint64_t dict_tag = PyDict_CheckExact(dict) ? rt::dict_version(dict) : 0;
  if (!dict_tag) return nullptr;  // no version to keep by: asked every time
  for (EntryFacts &f : g_entry_facts)
    if (f.entry == entry && f.type == t && f.type_tag == type_tag && f.dict == dict && f.dict_tag == dict_tag)
      return &f;
  if (!rt::no_data_descriptor(t, k_on_pre_name()) || !rt::no_data_descriptor(t, k_func_name())) return nullptr;
  py::object held = py::reinterpret_borrow<py::object>(dict);  // alive while it is asked below
  // str keys of exact strs: the look-ups run no user code
  PyObject *on_pre = PyDict_GetItemWithError(dict, k_on_pre_name());
  PyObject *func = on_pre ? PyDict_GetItemWithError(dict, k_func_name()) : nullptr;
  if (!on_pre || !func) {
    PyErr_Clear();
    return nullptr;
  }
  const bool own_pre_call = g_pre_call && rt::finds_own(entry, k_pre_call_name(), g_pre_call);
  // nothing may have changed while the dict was asked, nor the entry left its dict
  if (!rt::dict_unchanged(dict_tag, dict) || !rt::type_unchanged(type_tag, t)) return nullptr;
  PyObject *now = PyObject_GenericGetDict(entry, nullptr);
  if (!now) {
    PyErr_Clear();
    return nullptr;
  }
  Py_DECREF(now);
  if (now != dict || Py_TYPE(entry) != t) return nullptr;
  EntryFacts &f = g_entry_facts[g_next_entry];
  g_next_entry = (g_next_entry + 1) % kKeptEntries;
  f = EntryFacts{entry, t, type_tag, dict, dict_tag, own_pre_call, on_pre, func};
  return &f;
}

}  // namespace

py::object call_with(py::handle fn, PyObject *const *args, Py_ssize_t nargs) {
  PyTypeObject *t = Py_TYPE(fn.ptr());
  if (g_registry_cls && t->tp_call && t->tp_call == reinterpret_cast<PyTypeObject *>(g_registry_cls)->tp_call) {
    // What an entry's own call does: its wrapped function, called with the arguments.
    const EntryFacts *facts = entry_facts(fn.ptr());
    py::object func = facts ? py::reinterpret_borrow<py::object>(facts->func)
                            : rt::steal(PyObject_GetAttr(fn.ptr(), k_func_name()));
    return rt::steal(PyObject_Vectorcall(func.ptr(), args, static_cast<std::size_t>(nargs), nullptr));
  }
  return rt::steal(PyObject_Vectorcall(fn.ptr(), args, static_cast<std::size_t>(nargs), nullptr));
}

bool no_pre_hook(py::handle entry) {
  static PyObject *const k_pre_call = rt::key("pre_call");
  static PyObject *const k_on_pre = rt::key("on_pre");
  if (const EntryFacts *facts = entry_facts(entry.ptr())) return facts->own_pre_call && facts->on_pre == Py_None;
  if (!g_pre_call || !rt::finds_own(entry.ptr(), k_pre_call, g_pre_call)) return false;
  PyObject *hook = PyObject_GetAttr(entry.ptr(), k_on_pre);
  if (!hook) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(hook);  // only compared by identity
  return hook == Py_None;
}

py::object registry_entry(py::handle name) {
  static PyObject *const k_registry = rt::key("KernelFunction");
  py::object reg = global(k_registry);
  if (py::object table = own_registry_table(reg, name)) {
    PyObject *entry = PyDict_GetItemWithError(table.ptr(), name.ptr());  // borrowed
    if (!entry && PyErr_Occurred()) throw py::error_already_set();
    return entry ? py::reinterpret_borrow<py::object>(entry) : py::object();
  }
  py::object has = call_named(reg, names().has_func, {name});
  int truth = PyObject_IsTrue(has.ptr());
  if (truth < 0) throw py::error_already_set();
  if (!truth) return py::object();
  return call_named(reg, names().get_func, {name});
}

}  // namespace velmora::bind::kernel
