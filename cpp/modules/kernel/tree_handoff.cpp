// The construction's syntax tree handed to the compile that follows it when
// nobody can tell it from a second parse (tree_handoff.h).
#include "tree_handoff.h"

#include "attribute_names.h"
#include "module_state.h"
#include "parse_cache.h"
#include "tree_record.h"
#include "runtime/py/dict_version.h"
#include "runtime/py/helpers.h"
#include "runtime/py/weak_refs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::bind::kernel {

namespace {

// What a parse runs and what could watch it, as the interpreter has them when
// the module loads (kept for the process).
struct ParseBaseline {
  PyObject *ast_module = nullptr;
  PyObject *parse = nullptr;  // ast.parse
  PyObject *code = nullptr, *defaults = nullptr, *kwdefaults = nullptr, *globals = nullptr, *builtins = nullptr;
  // Each name the function reads: its value in the module globals (null when
  // unbound there) and in the builtins.
  std::vector<std::pair<PyObject *, std::pair<PyObject *, PyObject *>>> reads;
  PyObject *get_tool = nullptr;  // sys.monitoring.get_tool, where the interpreter has it
  PyObject *gettrace = nullptr, *getprofile = nullptr;  // sys.gettrace, sys.getprofile
  PyObject *ast_type = nullptr;  // ast.AST
  PyObject *fields_name = nullptr, *attributes_name = nullptr, *parse_name = nullptr, *ast_name = nullptr;
  std::unordered_map<PyTypeObject *, bool> fieldless;  // node class -> no fields and no attributes
};

PyObject *kept(PyObject *o) {
  if (!o) throw py::error_already_set();
  return o;  // a new reference kept for the process
}

PyObject *lookup(PyObject *dict, PyObject *name) {
  PyObject *v = PyDict_GetItemWithError(dict, name);
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

ParseBaseline &baseline() {
  static ParseBaseline *b = [] {
    auto *made = new ParseBaseline();
    made->fields_name = kept(PyUnicode_InternFromString("_fields"));
    made->attributes_name = kept(PyUnicode_InternFromString("_attributes"));
    made->parse_name = kept(PyUnicode_InternFromString("parse"));
    made->ast_name = kept(PyUnicode_InternFromString("ast"));
    made->ast_module = kept(PyImport_ImportModule("ast"));
    made->ast_type = kept(PyObject_GetAttrString(made->ast_module, "AST"));
    made->parse = kept(PyObject_GetAttr(made->ast_module, made->parse_name));
    if (!PyFunction_Check(made->parse)) return made;  // never taken: parse_unwatched needs a function
    made->code = kept(Py_NewRef(PyFunction_GetCode(made->parse)));
    made->defaults = Py_XNewRef(PyFunction_GetDefaults(made->parse));
    made->kwdefaults = Py_XNewRef(PyFunction_GetKwDefaults(made->parse));
    made->globals = kept(Py_NewRef(PyFunction_GetGlobals(made->parse)));
    made->builtins = kept(PyObject_GetAttrString(made->parse, "__builtins__"));
    PyObject *names = kept(PyObject_GetAttrString(made->code, "co_names"));
    if (PyTuple_Check(names) && PyDict_Check(made->builtins)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
        PyObject *name = PyTuple_GET_ITEM(names, i);
        PyObject *in_globals = Py_XNewRef(lookup(made->globals, name));
        PyObject *in_builtins = Py_XNewRef(lookup(made->builtins, name));
        made->reads.push_back({Py_NewRef(name), {in_globals, in_builtins}});
      }
    }
    Py_DECREF(names);
    PyObject *sys = kept(PyImport_ImportModule("sys"));
    made->gettrace = kept(PyObject_GetAttrString(sys, "gettrace"));
    made->getprofile = kept(PyObject_GetAttrString(sys, "getprofile"));
    if (PyObject_HasAttrString(sys, "monitoring")) {
      PyObject *monitoring = kept(PyObject_GetAttrString(sys, "monitoring"));
      made->get_tool = kept(PyObject_GetAttrString(monitoring, "get_tool"));
      Py_DECREF(monitoring);
    }
    Py_DECREF(sys);
    return made;
  }();
  return *b;
}

// A failing argument maker: PySys_Audit builds an event's arguments only when
// some audit hook (or the interpreter's audit probe) is installed, and calls no
// hook when they cannot be built.
PyObject *note_hooks(void *seen) {
  *static_cast<bool *>(seen) = true;
  PyErr_SetNone(PyExc_LookupError);
  return nullptr;
}

bool audit_hooks_installed() {
  bool seen = false;
  if (PySys_Audit("velmora.kernel.parse", "O&", note_hooks, &seen) < 0) PyErr_Clear();
  return seen;
}

// Whether a function answers something other than None (true when it fails).
bool answers(PyObject *f, PyObject *arg = nullptr) {
  PyObject *r = arg ? PyObject_CallOneArg(f, arg) : PyObject_CallNoArgs(f);
  if (!r) {
    PyErr_Clear();
    return true;
  }
  Py_DECREF(r);
  return r != Py_None;
}

// A trace or profile function of this thread (as sys.gettrace and
// sys.getprofile show them), or a monitoring tool.
bool watched_by_tracing() {
  ParseBaseline &b = baseline();
  if (answers(b.gettrace) || answers(b.getprofile)) return true;
  if (!b.get_tool) return false;
  for (long id = 0; id < 6; ++id) {
    py::object arg = rt::steal(PyLong_FromLong(id));
    if (answers(b.get_tool, arg.ptr())) return true;
  }
  return false;
}

bool same_parse_function() {
  ParseBaseline &b = baseline();
  if (!b.code) return false;
  PyObject *ast = lookup(state().namespace_.ptr(), b.ast_name);
  if (ast != b.ast_module || Py_TYPE(ast) != &PyModule_Type) return false;
  if (lookup(PyModule_GetDict(ast), b.parse_name) != b.parse) return false;
  if (PyFunction_GetCode(b.parse) != b.code || PyFunction_GetDefaults(b.parse) != b.defaults ||
      PyFunction_GetKwDefaults(b.parse) != b.kwdefaults || PyFunction_GetGlobals(b.parse) != b.globals)
    return false;
  for (auto &[name, values] : b.reads) {
    if (lookup(b.globals, name) != values.first) return false;
    if (!values.first && lookup(b.builtins, name) != values.second) return false;
  }
  return true;
}

// ---------------------------------------------------------------- the tree's record --

bool fieldless_node_class(PyTypeObject *t) {
  ParseBaseline &b = baseline();
  auto it = b.fieldless.find(t);
  if (it != b.fieldless.end()) return it->second;
  auto empty = [&](PyObject *name) {
    PyObject *v = PyObject_GetAttr(reinterpret_cast<PyObject *>(t), name);
    if (!v) {
      PyErr_Clear();
      return false;
    }
    Py_ssize_t n = PyTuple_Check(v) ? PyTuple_GET_SIZE(v) : -1;
    Py_DECREF(v);
    return n == 0;
  };
  bool answer = empty(b.fields_name) && empty(b.attributes_name);
  b.fieldless.emplace(t, answer);
  return answer;
}

}  // namespace

bool parsed_kind(PyObject *o, StepKind &kind) {
  if (o == Py_None || o == Py_True || o == Py_False || o == Py_Ellipsis) {
    kind = StepKind::Shared;
    return true;
  }
  PyTypeObject *t = Py_TYPE(o);
  if (t == &PyLong_Type) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    kind = !overflow && v >= -5 && v <= 256 ? StepKind::Shared : StepKind::Fresh;
    return true;
  }
  if (t == &PyUnicode_Type) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    kind = PyUnicode_CHECK_INTERNED(o) || n == 0 || (n == 1 && PyUnicode_READ_CHAR(o, 0) < 256) ? StepKind::Shared
                                                                                                : StepKind::Fresh;
    return true;
  }
  if (t == &PyBytes_Type) {
    kind = PyBytes_GET_SIZE(o) <= 1 ? StepKind::Shared : StepKind::Fresh;
    return true;
  }
  if (t == &PyFloat_Type || t == &PyComplex_Type) {
    kind = StepKind::Fresh;
    return true;
  }
  if (t == &PyList_Type) {
    kind = StepKind::List;
    return true;
  }
  int is_node = PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject *>(baseline().ast_type));
  if (!is_node) return false;
  kind = fieldless_node_class(t) ? StepKind::Shared : StepKind::Node;
  return true;
}

namespace {

// The record of a tree just parsed: one walk in a fixed order (each object
// before its children, a node's dict after the node, values and items in
// order) noting every object with a reference to each. Runs no Python code.
class TreeRecorder {
 public:
  explicit TreeRecorder(TreeRecord &record) : rec_(record) {}

  bool run(PyObject *root) {
    stack_.assign(1, root);
    while (!stack_.empty()) {
      PyObject *o = stack_.back();
      stack_.pop_back();
      StepKind kind;
      if (!parsed_kind(o, kind)) return false;
      rec_.steps.push_back({Py_NewRef(o), with_kind(detail(o, kind), kind)});
      if (kind == StepKind::Node && !node(o)) return false;
      if (kind == StepKind::List)  // the items, last first: taken in order
        for (Py_ssize_t i = PyList_GET_SIZE(o); i-- > 0;) stack_.push_back(PyList_GET_ITEM(o, i));
    }
    return true;
  }

 private:
  // What a step keeps of an object beside its kind.
  static std::uintptr_t detail(PyObject *o, StepKind kind) {
    if (kind == StepKind::Node) return reinterpret_cast<std::uintptr_t>(Py_TYPE(o)) >> 3;
    if (kind == StepKind::List) return static_cast<std::uintptr_t>(PyList_GET_SIZE(o));
    return 0;
  }

  // The index of the dict's key layout among its node class's, added when new.
  std::size_t layout(PyTypeObject *cls) {
    auto &known = rec_.layouts_of[cls];
    for (std::size_t i : known)
      if (rec_.layouts[i] == keys_) return i;
    for (PyObject *k : keys_) Py_INCREF(k);
    rec_.layouts.push_back(keys_);
    known.push_back(rec_.layouts.size() - 1);
    return rec_.layouts.size() - 1;
  }

  bool node(PyObject *o) {
    PyObject *d = node_dict(o);
    if (!d) return false;
    py::object held = rt::steal(d);
    // The keys in order; the values onto the stack, reversed below: taken in order.
    const std::size_t from = stack_.size();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    keys_.clear();
    while (PyDict_Next(d, &pos, &key, &value)) {
      keys_.push_back(key);
      stack_.push_back(value);
    }
    rec_.steps.push_back({Py_NewRef(d), with_kind(layout(Py_TYPE(o)), StepKind::Dict)});
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(from), stack_.end());
    return true;
  }

  TreeRecord &rec_;
  std::vector<PyObject *> stack_, keys_;
};

// How many subtrees follow a step directly: a node's dict, a dict's values,
// a list's items.
std::size_t children_of(const TreeRecord &rec, const Step &s) {
  switch (s.kind()) {
    case StepKind::Node:
      return 1;
    case StepKind::Dict:
      return rec.layouts[s.extra >> 3].size();
    case StepKind::List:
      return static_cast<std::size_t>(s.extra >> 3);
    default:
      return 0;
  }
}

// Completes a record taken right after its tree was made: subtree sizes and
// the dicts' version tags. False for a record that is no whole tree.
bool seal_record(TreeRecord &rec) {
  if (rec.sealed) return true;
  const std::size_t n = rec.steps.size();
  rec.sizes.assign(n, 0);
  rec.versions.assign(n, 0);
  std::vector<std::uint32_t> pending;  // sizes of the subtrees after the step at hand, the first on top
  for (std::size_t i = n; i-- > 0;) {
    const Step &s = rec.steps[i];
    if (!s.obj) return false;
    const std::size_t k = children_of(rec, s);
    if (k > pending.size()) return false;
    std::uint64_t size = 1;
    for (std::size_t j = 0; j < k; ++j) {
      size += pending.back();
      pending.pop_back();
    }
    if (size > UINT32_MAX) return false;
    rec.sizes[i] = static_cast<std::uint32_t>(size);
    pending.push_back(static_cast<std::uint32_t>(size));
    if (s.kind() == StepKind::Dict) rec.versions[i] = rt::dict_version(s.obj);
  }
  rec.sealed = pending.size() == 1 && n > 0;
  return rec.sealed;
}

// Whether the tree at `root` still holds exactly the recorded objects, each
// held by nobody but its container and the record (the root also by
// `root_borrowed` references of the caller): the steps are checked in order,
// each container against the steps of its children. A dict whose version tag
// is the one recorded has not changed since, so its values are the recorded
// ones. Runs no Python code.
bool record_holds(const TreeRecord &rec, PyObject *root, Py_ssize_t root_borrowed) {
  const std::size_t n = rec.steps.size();
  if (n == 0 || rec.sizes.size() != n || rec.steps[0].obj != root) return false;
  auto child_is = [&](std::size_t &pos, PyObject *o) {
    if (pos >= n || rec.steps[pos].obj != o) return false;
    pos += rec.sizes[pos];
    return true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Step &s = rec.steps[i];
    PyObject *o = s.obj;
    const StepKind kind = s.kind();
    if (kind == StepKind::Shared) continue;
    const Py_ssize_t held = kind == StepKind::Dict ? 2 : 2 + (i == 0 ? root_borrowed : 0);
    if (Py_REFCNT(o) != held) return false;
    switch (kind) {
      case StepKind::Fresh:
        break;
      case StepKind::Node: {
        if (s.extra != with_kind(reinterpret_cast<std::uintptr_t>(Py_TYPE(o)) >> 3, StepKind::Node)) return false;
        if (rt::weakly_referenced(o) || i + 1 >= n) return false;
        PyObject *d = PyObject_GenericGetDict(o, nullptr);  // the dict it has, as a new reference
        if (!d) {
          PyErr_Clear();
          return false;
        }
        Py_DECREF(d);  // still held by the node: only compared
        if (d != rec.steps[i + 1].obj) return false;
        break;
      }
      case StepKind::Dict: {
        if (!PyDict_CheckExact(o)) return false;
        const std::vector<PyObject *> &keys = rec.layouts[s.extra >> 3];
        if (PyDict_GET_SIZE(o) != static_cast<Py_ssize_t>(keys.size())) return false;
        if (rt::dict_unchanged(rec.versions[i], o)) break;
        std::size_t pos = i + 1, k = 0;
        Py_ssize_t at = 0;
        PyObject *key, *value;
        while (PyDict_Next(o, &at, &key, &value))
          if (k >= keys.size() || keys[k++] != key || !child_is(pos, value)) return false;
        if (k != keys.size()) return false;
        break;
      }
      case StepKind::List: {
        if (!PyList_CheckExact(o) || PyList_GET_SIZE(o) != static_cast<Py_ssize_t>(s.extra >> 3)) return false;
        std::size_t pos = i + 1;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(o); ++j)
          if (!child_is(pos, PyList_GET_ITEM(o, j))) return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

thread_local TreeHandoff *armed = nullptr;
long long handed = 0;  // compiles that took their construction's tree (read with the interpreter's lock held)

}  // namespace

struct TreeHandoff::Offer {
  PyObject *kernel = nullptr;  // the kernel being built (held by the entry point)
  py::object text, tree;
  TreeRecord record;
};

TreeHandoff::TreeHandoff() : outer_(armed) { armed = this; }

TreeHandoff::~TreeHandoff() {
  armed = outer_;
  delete offer_;
}

void keep_parse_baseline() { baseline(); }

long long trees_handed() { return handed; }

namespace {

// The parse of the text; `from_record`: a tree made from a record of the text may stand for it.
py::object parse_text(py::handle source, bool from_record) {
  // A text parsed before is made again from its record where a parse could not be told from it (parse_cache.h).
  const bool unwatched = PyUnicode_CheckExact(source.ptr()) && parse_unwatched();
  if (unwatched && from_record) {
    if (py::object tree = tree_from_record(source.ptr())) return tree;
  }
  py::object ast = global(baseline().ast_name);
  py::object tree = rt::attr(ast, baseline().parse_name)(source);
  if (unwatched) record_parse(source.ptr(), tree.ptr());
  return tree;
}

}  // namespace

py::object parse_source(py::handle source) { return parse_text(source, true); }

py::object parse_and_offer(py::handle self, py::handle source) {
  if (!tree_wanted()) return parse_source(source);
  if (PyUnicode_CheckExact(source.ptr())) {
    // Made from a record: the hand-off's record is noted while the tree is made, not by a walk after.
    auto offer = std::make_unique<TreeHandoff::Offer>();
    if (py::object tree = tree_from_record(source.ptr(), &offer->record)) {
      if (!seal_record(offer->record)) return tree;  // offered nothing: the compile parses again
      offer->kernel = self.ptr();
      offer->text = py::reinterpret_borrow<py::object>(source);
      offer->tree = tree;
      armed->offer_ = offer.release();
      return tree;
    }
  }
  py::object tree = parse_text(source, false);
  offer_tree(self.ptr(), source.ptr(), tree.ptr());
  return tree;
}

bool parse_unwatched() { return same_parse_function() && !watched_by_tracing() && !audit_hooks_installed(); }

bool tree_wanted() { return armed && !armed->offer_ && parse_unwatched(); }

void offer_tree(PyObject *self, PyObject *text, PyObject *tree) {
  TreeHandoff *h = armed;
  if (!h || h->offer_ || !PyUnicode_CheckExact(text)) return;
  auto *offer = new TreeHandoff::Offer();
  offer->kernel = self;
  offer->text = py::reinterpret_borrow<py::object>(text);
  offer->tree = py::reinterpret_borrow<py::object>(tree);
  offer->record.steps.reserve(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) * 3);
  if (!TreeRecorder(offer->record).run(tree) || !seal_record(offer->record)) {
    delete offer;
    return;
  }
  h->offer_ = offer;
}

py::object take_tree(PyObject *self, PyObject *text) {
  TreeHandoff *h = armed;
  if (!h || !h->offer_ || h->offer_->kernel != self) return py::object();
  std::unique_ptr<TreeHandoff::Offer> offer(std::exchange(h->offer_, nullptr));
  if (offer->text.ptr() != text || !parse_unwatched()) return py::object();
  PyObject *dict = PyObject_GenericGetDict(self, nullptr);
  if (!dict) {
    PyErr_Clear();
    return py::object();
  }
  py::object held = rt::steal(dict);
  if (!PyDict_Check(dict)) return py::object();
  PyObject *tree = lookup(dict, names().top_node);
  if (tree != offer->tree.ptr()) return py::object();
  // The root is held by the kernel's dict and the record, and by the offer.
  if (!record_holds(offer->record, tree, 1)) return py::object();
  ++handed;
  return offer->tree;
}

}  // namespace velmora::bind::kernel
