#include "modules/kernel/walk_source_cache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/kernel/walk_support.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/dict_version.h"
#include "runtime/py/dict_watch.h"
#include "runtime/py/type_version.h"
#include "core/text_hash.h"

namespace velmora::bind::kernel {

namespace {

constexpr std::size_t kMaxEntries = 1 << 14;
constexpr int kMaxDepth = 200;

// Keys are looked up by their bytes in place (no copy until one is kept).
using KeyHash = velmora::TextHash;

// The bytes of a key being made: appended in place, grown by doubling.
class KeyBuf {
 public:
  KeyBuf() = default;
  KeyBuf(const KeyBuf &) = delete;
  KeyBuf &operator=(const KeyBuf &) = delete;
  ~KeyBuf() { std::free(data_); }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  void truncate(std::size_t n) { size_ = n < size_ ? n : size_; }
  std::string_view view() const { return std::string_view(data_ ? data_ : "", size_); }
  void put(const void *p, std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void push_back(char c) {
    if (cap_ == size_) grow(1);
    data_[size_++] = c;
  }

 private:
  void grow(std::size_t more) {
    std::size_t cap = cap_ ? cap_ * 2 : 256;
    while (cap - size_ < more) cap *= 2;
    char *d = static_cast<char *>(std::realloc(data_, cap));
    if (!d) throw std::bad_alloc();
    data_ = d;
    cap_ = cap;
  }
  char *data_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
};

struct CacheState {
  bool ready = false;
  std::unordered_set<PyTypeObject *> node_types;  // the syntax-tree classes (held by the ast module)
  std::unordered_map<PyTypeObject *, py::tuple> fields;
  PyObject *to_source = nullptr;  // astor's own
  // The printer every kept code was printed by (printer_kept): to_source's code and defaults, the class it
  // prints with and that class's version tag.
  py::object printer_code, printer_defaults, printer_class;
  unsigned int printer_version = 0;
  std::uint64_t printer_changes = 0;  // renewed with every printer taken in
  std::unordered_map<std::string, py::object, KeyHash, std::equal_to<>> codes;
  std::unordered_map<std::string, BareCall, KeyHash, std::equal_to<>> bare;  // by the structure of the `ov.name(...)` call
};
CacheState &cache_state() {
  static auto *s = new CacheState();
  return *s;
}

void prepare(CacheState &s) {
  if (s.ready) return;
  py::module_ a = py::module_::import("ast");
  py::dict d = a.attr("__dict__");
  for (auto item : d) {
    PyObject *v = item.second.ptr();
    if (PyType_Check(v) && PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(v),
                                            reinterpret_cast<PyTypeObject *>(ast().AST))) {
      Py_INCREF(v);  // kept for the life of the process
      s.node_types.insert(reinterpret_cast<PyTypeObject *>(v));
    }
  }
  s.to_source = py::object(py::module_::import("astor").attr("to_source")).release().ptr();
  s.ready = true;
}

void put_bytes(KeyBuf &k, const void *p, std::size_t n) { k.put(p, n); }
void put_size(KeyBuf &k, std::size_t n) { put_bytes(k, &n, sizeof n); }

bool key_of(CacheState &s, PyObject *o, KeyBuf &k, int depth);

// ---- the walk's memo of unrolled loops ---------------------------------------
//
// While a compile-time loop unrolls, its body's nodes are evaluated again on
// every pass. A node met before finds its entry here by identity when
// nothing it was keyed from has changed since: every node of its tree has the
// same class and the same instance dict, unchanged (the dict's version tag,
// which every change of a dict renews, taken when the key was made), and
// every list of its tree the same items. The memo holds every object it
// compares by identity, so no address is reused while it is kept, and it is
// emptied when the outermost loop ends.

// A node dict's version: its own version tag where the interpreter keeps one
// to read, else the version the package's dict watcher keeps (0: none).
std::uint64_t version_of(PyObject *d) {
  if constexpr (rt::kDictVersions) return rt::dict_version(d);
  return rt::watched_dict_version(d);
}

// One fact a key was made from: a node's class (and, when it has fields, its
// dict and the dict's version), a list's size or one item of a list.
enum class Fact : unsigned char { node_class, node_dict, list_size, list_item };
struct Check {
  Fact fact;
  PyObject *obj;
  PyTypeObject *type;
  unsigned int type_tag;  // a node class's version tag (0: none), renewed by any change of the class
  PyObject *dict;
  std::uint64_t version;
  Py_ssize_t index;  // a list's size or the item's place
  PyObject *item;
};

struct MemoEntry {
  std::uint64_t serial = 0;  // which keeping made it
  std::vector<Check> checks;
  std::vector<py::object> held;  // every object a check compares by identity
  py::object code;               // the expression's code, or null
  bool has_bare = false;
  BareCall bare;
};

struct LoopMemo {
  int depth = 0;  // loops being unrolled
  std::unordered_map<PyObject *, MemoEntry> entries;
  // The facts of the key being made (null when none are recorded).
  MemoEntry *recording = nullptr;
};
LoopMemo &loop_memo() {
  static auto *m = new LoopMemo();
  return *m;
}
constexpr std::size_t kMaxMemoEntries = 4096;

void record_node(PyObject *node, PyObject *dict) {
  MemoEntry *e = loop_memo().recording;
  if (!e) return;
  const std::uint64_t version = dict ? version_of(dict) : 0;
  PyTypeObject *t = Py_TYPE(node);
  const unsigned int tag = rt::assign_type_version(t);
  e->checks.push_back(Check{dict ? Fact::node_dict : Fact::node_class, node, t, tag, dict, version, 0, nullptr});
  e->held.push_back(py::reinterpret_borrow<py::object>(node));
}

void record_list(PyObject *list) {
  MemoEntry *e = loop_memo().recording;
  if (!e) return;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  e->checks.push_back(Check{Fact::list_size, list, Py_TYPE(list), 0, nullptr, 0, n, nullptr});
  e->held.push_back(py::reinterpret_borrow<py::object>(list));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *item = PyList_GET_ITEM(list, i);
    e->checks.push_back(Check{Fact::list_item, list, Py_TYPE(list), 0, nullptr, 0, i, item});
    e->held.push_back(py::reinterpret_borrow<py::object>(item));
  }
}

// A node's instance dict (borrowed; null when it has none or it cannot be
// told without asking the object): a syntax-tree node keeps it where its
// class's documented `tp_dictoffset` says; anything else is asked as the key
// asked it.
PyObject *node_dict(PyObject *node) {
  PyTypeObject *t = Py_TYPE(node);
  if (t->tp_dictoffset > 0 && !(t->tp_flags & Py_TPFLAGS_MANAGED_DICT))
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(node) + t->tp_dictoffset);
  PyObject *d = PyObject_GenericGetDict(node, nullptr);
  if (!d) {
    PyErr_Clear();
    return nullptr;
  }
  Py_DECREF(d);  // the node keeps it
  return d;
}

// Whether every fact of an entry holds now (no user code runs).
bool still_holds(const MemoEntry &e) {
  for (const Check &c : e.checks) {
    if (Py_TYPE(c.obj) != c.type) return false;
    switch (c.fact) {
      case Fact::node_class:
        if (!rt::type_unchanged(c.type_tag, c.type)) return false;
        break;
      case Fact::node_dict: {
        if (!rt::type_unchanged(c.type_tag, c.type)) return false;
        if (!c.version || node_dict(c.obj) != c.dict || version_of(c.dict) != c.version) return false;
        break;
      }
      case Fact::list_size:
        if (PyList_GET_SIZE(c.obj) != c.index) return false;
        break;
      case Fact::list_item:
        if (c.index >= PyList_GET_SIZE(c.obj) || PyList_GET_ITEM(c.obj, c.index) != c.item) return false;
        break;
    }
  }
  return true;
}

// The entry of `node` while a loop unrolls, when it still holds (a stale one is dropped).
MemoEntry *memo_find(PyObject *node) {
  LoopMemo &m = loop_memo();
  if (!m.depth) return nullptr;
  auto it = m.entries.find(node);
  if (it == m.entries.end()) return nullptr;
  if (still_holds(it->second)) return &it->second;
  // Releasing what it held can run user code (a finaliser): the table is left whole first.
  MemoEntry gone = std::move(it->second);
  m.entries.erase(it);
  return nullptr;
}

// Records the facts of the key made meanwhile into `entry` (when a loop unrolls).
struct Recording {
  MemoEntry *entry;
  explicit Recording(MemoEntry *e) : entry(loop_memo().depth ? e : nullptr) { loop_memo().recording = entry; }
  ~Recording() { loop_memo().recording = nullptr; }
};

// The entry of `node` to hold what its key found: the facts just recorded
// (`made`, when they were), else its entry found again (user code may have
// run since it was found: it is looked up afresh and must still hold). Null
// when nothing is to be kept.
MemoEntry *memo_keep(PyObject *node, MemoEntry &made) {
  LoopMemo &m = loop_memo();
  if (!m.depth) return nullptr;
  if (made.checks.empty()) return memo_find(node);
  // What the table drops is released once the table is whole again: a finaliser can run user code, which
  // may use the table. The entry is then found again, and only if it is still the one put in.
  static std::uint64_t serials = 0;
  const std::uint64_t serial = ++serials;
  made.serial = serial;
  std::unordered_map<PyObject *, MemoEntry> dropped;
  if (m.entries.size() >= kMaxMemoEntries) dropped.swap(m.entries);
  MemoEntry &slot = m.entries[node];
  MemoEntry replaced = std::move(slot);
  slot = std::move(made);
  made.checks.clear();
  made.held.clear();
  dropped.clear();
  replaced = MemoEntry();
  auto it = m.entries.find(node);
  return it != m.entries.end() && it->second.serial == serial ? &it->second : nullptr;
}

// Empties the memo (a printer changed: the codes it holds are dropped).
void forget_loop_memo() {
  std::unordered_map<PyObject *, MemoEntry> gone;  // released once the table is whole again
  gone.swap(loop_memo().entries);
}

bool key_in_buffer(CacheState &s, PyObject *node, std::string_view &key) {
  static KeyBuf *buffer = new KeyBuf();
  buffer->clear();
  const bool keyed = key_of(s, node, *buffer, 0);
  key = buffer->view();
  return keyed;
}

bool key_of_value(CacheState &s, PyObject *v, KeyBuf &k, int depth) {
  if (depth > kMaxDepth) return false;
  if (v == Py_None) return k.push_back('N'), true;
  if (v == Py_True) return k.push_back('T'), true;
  if (v == Py_False) return k.push_back('F'), true;
  if (v == Py_Ellipsis) return k.push_back('E'), true;
  if (PyUnicode_CheckExact(v)) {
    Py_ssize_t n;
    const char *c = PyUnicode_AsUTF8AndSize(v, &n);
    if (!c) {
      PyErr_Clear();
      return false;
    }
    k.push_back('S');
    put_size(k, static_cast<std::size_t>(n));
    put_bytes(k, c, static_cast<std::size_t>(n));
    return true;
  }
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (!overflow && !(small == -1 && PyErr_Occurred())) {
      k.push_back('i');  // an int that fits 64 bits, by its bits
      put_bytes(k, &small, sizeof small);
      return true;
    }
    PyErr_Clear();
    PyObject *t = PyNumber_ToBase(v, 16);
    if (!t) {
      PyErr_Clear();
      return false;
    }
    py::object text = py::reinterpret_steal<py::object>(t);
    k.push_back('I');
    std::string h = utf8(text);
    put_size(k, h.size());
    put_bytes(k, h.data(), h.size());
    return true;
  }
  if (PyFloat_CheckExact(v)) {
    double d = PyFloat_AS_DOUBLE(v);
    k.push_back('D');
    put_bytes(k, &d, sizeof d);
    return true;
  }
  if (PyComplex_CheckExact(v)) {
    Py_complex c = PyComplex_AsCComplex(v);
    k.push_back('C');
    put_bytes(k, &c.real, sizeof c.real);
    put_bytes(k, &c.imag, sizeof c.imag);
    return true;
  }
  if (PyBytes_CheckExact(v)) {
    k.push_back('B');
    put_size(k, static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    put_bytes(k, PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    return true;
  }
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
    // Read in place: a list changes only through user code, and none runs
    // while a key is made (the size is read again before every item all the same).
    const bool list = PyList_CheckExact(v);
    auto size = [&] { return list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v); };
    k.push_back(list ? 'L' : 'U');
    put_size(k, static_cast<std::size_t>(size()));
    if (list) record_list(v);
    for (Py_ssize_t i = 0; i < size(); ++i)
      if (!key_of_value(s, list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), k, depth + 1)) return false;
    return true;
  }
  return key_of(s, v, k, depth + 1);  // false for anything but a node
}

// The `_fields` of a syntax-tree class (borrowed, held by the cache), or null
// for any other class. A small table by class address answers the classes
// met over and over without hashing.
PyObject *fields_of(CacheState &s, PyTypeObject *t) {
  struct Slot {
    PyTypeObject *type;
    PyObject *fields;
  };
  static Slot slots[64] = {};
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t));
  Slot &slot = slots[(bits * 0x9E3779B97F4A7C15ULL) >> 58];
  if (slot.type == t) return slot.fields;
  auto it = s.fields.find(t);  // holds node types only
  if (it == s.fields.end()) {
    if (!s.node_types.count(t)) return nullptr;
    PyObject *f = PyObject_GetAttr(reinterpret_cast<PyObject *>(t), names()._fields);
    if (!f) {
      PyErr_Clear();
      return nullptr;
    }
    py::object fields = py::reinterpret_steal<py::object>(f);
    if (!PyTuple_CheckExact(f)) return nullptr;
    it = s.fields.emplace(t, py::reinterpret_borrow<py::tuple>(f)).first;
  }
  slot = Slot{t, it->second.ptr()};  // the class is held by the ast module, the tuple by the cache
  return slot.fields;
}

bool key_of(CacheState &s, PyObject *o, KeyBuf &k, int depth) {
  PyTypeObject *t = Py_TYPE(o);
  if (depth > kMaxDepth) return false;
  PyObject *fields = fields_of(s, t);
  if (!fields) return false;
  k.push_back('<');
  put_bytes(k, &t, sizeof t);
  if (PyTuple_GET_SIZE(fields) == 0) {  // a context such as Load: nothing to read
    record_node(o, nullptr);
    return k.push_back('>'), true;
  }
  // The instance dict holds every field of a plain node; read it directly so
  // no attribute hook runs (a missing field makes the node uncacheable).
  PyObject *dict = PyObject_GenericGetDict(o, nullptr);
  if (!dict) {
    PyErr_Clear();
    return false;
  }
  py::object hold = py::reinterpret_steal<py::object>(dict);
  record_node(o, dict);
  // The dict of a node made by the parser or the constructor holds the fields first, in their order, under
  // the very names of `_fields`: read them in place; any other dict is looked up field by field.
  const std::size_t start = k.size();
  Py_ssize_t pos = 0, i = 0;
  PyObject *dk, *dv;
  for (; i < PyTuple_GET_SIZE(fields); ++i) {
    if (!PyDict_Next(dict, &pos, &dk, &dv) || dk != PyTuple_GET_ITEM(fields, i)) break;
    if (!key_of_value(s, dv, k, depth)) return false;  // runs no user code: the dict stays as it is
  }
  if (i == PyTuple_GET_SIZE(fields)) {
    k.push_back('>');
    return true;
  }
  k.truncate(start);
  for (Py_ssize_t f = 0; f < PyTuple_GET_SIZE(fields); ++f) {
    PyObject *v = PyDict_GetItemWithError(dict, PyTuple_GET_ITEM(fields, f));
    if (!v) {
      PyErr_Clear();
      return false;
    }
    if (!key_of_value(s, v, k, depth)) return false;  // runs no user code: `v` stays held by the dict
  }
  k.push_back('>');
  return true;
}

py::object print_and_compile(PyObject *to_source, py::handle node) {
  py::object text = rt::steal(PyObject_CallOneArg(to_source, node.ptr()));
  if (!PyUnicode_Check(text.ptr())) throw py::type_error("to_source returned no text");
  std::string src = utf8(text);
  return rt::steal(Py_CompileString(src.c_str(), "<string>", Py_eval_input));
}

}  // namespace

py::object names_of_code(PyObject *code) {
  static PyObject *const k_co_names = rt::key("co_names");
  py::object names = rt::steal(PyObject_GetAttr(code, k_co_names));  // the code type's member: no user code
  if (!PyTuple_CheckExact(names.ptr())) throw py::type_error("a code object's co_names is no tuple");
  return names;
}

bool plain_node_type(PyTypeObject *t) {
  CacheState &s = cache_state();
  prepare(s);
  return s.node_types.count(t) != 0;
}

namespace {

// astor.to_source as the kernel namespace binds it now.
py::object current_to_source() {
  static PyObject *const k_astor = rt::key("astor");
  static PyObject *const k_to_source = rt::key("to_source");
  PyObject *astor = PyDict_GetItemWithError(globals(), k_astor);  // borrowed
  if (!astor) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'astor' is not defined");
    throw py::error_already_set();
  }
  py::object hold = py::reinterpret_borrow<py::object>(astor);
  if (PyModule_CheckExact(astor)) {
    // What the module type's look-up finds first (the module type itself has no such name): its dict's entry.
    PyObject *found = PyDict_GetItemWithError(PyModule_GetDict(astor), k_to_source);  // borrowed; str keys
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return rt::steal(PyObject_GetAttr(astor, k_to_source));
}

// Empties every table of codes and calls and the loop's memo (what the memo
// held, nodes, can run a finaliser when released: the tables are empty first).
void forget_codes(CacheState &s) {
  decltype(s.codes) codes;
  decltype(s.bare) bare;
  codes.swap(s.codes);
  bare.swap(s.bare);
  forget_loop_memo();
}  // the tables swapped out are released here, the kept state already whole

// Whether the codes kept can be handed out for `to_source`, the printer now:
// it is astor's own function with no keyword defaults, and its code, its
// defaults, the `SourceGenerator` its module names and that class's version
// tag (renewed by any change of the class or a base: a method patched, added
// or deleted) are those every kept code was printed by. A printer changed
// since drops what was kept and becomes the one kept by; false when the
// printer cannot be told (not astor's own function, a class with no version
// tag now): the expression is then printed afresh.
bool printer_kept(CacheState &s, PyObject *to_source) {
  static PyObject *const k_generator = rt::key("SourceGenerator");
  if (to_source != s.to_source || !PyFunction_Check(to_source)) return false;
  // The class first: a key of the module's dict compared on the way could change the function.
  PyObject *found = PyDict_GetItemWithError(PyFunction_GET_GLOBALS(to_source), k_generator);  // borrowed
  if (!found) {
    PyErr_Clear();  // the printing reports it
    return false;
  }
  py::object generator = py::reinterpret_borrow<py::object>(found);
  if (!PyType_Check(found) || PyFunction_GET_KW_DEFAULTS(to_source)) return false;
  PyObject *code = PyFunction_GET_CODE(to_source);
  PyObject *defaults = PyFunction_GET_DEFAULTS(to_source);  // null when it has none
  const unsigned int version = rt::type_version(reinterpret_cast<PyTypeObject *>(found));
  if (!version) return false;
  if (code == s.printer_code.ptr() && defaults == s.printer_defaults.ptr() && found == s.printer_class.ptr() &&
      version == s.printer_version)
    return true;
  // The state is whole before anything is released (releasing can run a finaliser, which may compile).
  py::object old_code = std::move(s.printer_code), old_defaults = std::move(s.printer_defaults);
  py::object old_class = std::move(s.printer_class);
  s.printer_code = py::reinterpret_borrow<py::object>(code);  // held: compared by identity
  s.printer_defaults = py::reinterpret_borrow<py::object>(defaults);
  s.printer_class = generator;
  s.printer_version = version;
  ++s.printer_changes;
  forget_codes(s);
  return true;
}

}  // namespace

py::object expression_code(py::handle node) {
  CacheState &s = cache_state();
  prepare(s);
  py::object to_source = current_to_source();
  if (!printer_kept(s, to_source.ptr())) return print_and_compile(to_source.ptr(), node);
  if (MemoEntry *memo = memo_find(node.ptr()); memo && memo->code) return memo->code;
  MemoEntry facts;
  std::string_view found_key;
  bool keyed;
  {
    Recording r(&facts);
    keyed = key_in_buffer(s, node.ptr(), found_key);
  }
  if (!keyed) return print_and_compile(to_source.ptr(), node);
  py::object code;
  auto it = s.codes.find(found_key);
  if (it != s.codes.end()) {
    code = it->second;
  } else {
    std::string k(found_key);  // printing runs user code, which may make keys of its own
    const std::uint64_t printer = s.printer_changes;
    code = print_and_compile(to_source.ptr(), node);
    if (printer != s.printer_changes) return code;  // the printer changed meanwhile: nothing is kept
    if (s.codes.size() >= kMaxEntries) s.codes.clear();
    s.codes.emplace(std::move(k), code);
  }
  // The facts were taken with the key: a change made while printing makes them fail next time.
  if (MemoEntry *kept = memo_keep(node.ptr(), facts)) kept->code = code;
  return code;
}

namespace {

// Calls record what they are handed: the recorder's self is a list, each
// call appends its arguments as a tuple.
PyObject *record_call(PyObject *calls, PyObject *const *args, Py_ssize_t nargs) {
  PyObject *t = PyTuple_New(nargs);
  if (!t) return nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(t, i, Py_NewRef(args[i]));
  if (PyList_Append(calls, t) < 0) {
    Py_DECREF(t);
    return nullptr;
  }
  Py_DECREF(t);
  Py_RETURN_NONE;
}
PyMethodDef kRecorder = {"recorder", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&record_call)),
                         METH_FASTCALL, nullptr};

bool immutable_plain(PyObject *v) {
  return v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
         PyUnicode_CheckExact(v) || PyBytes_CheckExact(v) || PyComplex_CheckExact(v);
}

// The argument plan of the compiled bare call `name(...)` of `node`, when
// every argument is a constant or a plain name and the code names nothing
// but the function and those names: the constants the code always hands the
// function (found by running the code once, the function a recorder, each
// name a marker) and, in `names`, the name read for every other position. A
// null `args` otherwise.
void plan_arguments(BareCall &entry, py::handle node) {
  PyObject *code = entry.code.ptr();
  if (!PyCode_Check(code)) return;
  PyObject *arg_list = PyObject_GenericGetDict(node.ptr(), nullptr);
  if (!arg_list) {
    PyErr_Clear();
    return;
  }
  py::object node_dict = py::reinterpret_steal<py::object>(arg_list);
  PyObject *items = PyDict_GetItemString(node_dict.ptr(), "args");  // borrowed, no user code (str keys)
  if (!items || !PyList_CheckExact(items) || PyList_GET_SIZE(items) > kMaxPlainArgs) return;
  py::tuple nodes = rt::snapshot(items);
  py::dict markers;  // name -> marker
  py::dict locals_;
  py::list calls;
  py::object recorder = rt::steal(PyCFunction_New(&kRecorder, calls.ptr()));
  for (py::handle item : nodes) {
    if (Py_TYPE(item.ptr()) == reinterpret_cast<PyTypeObject *>(ast().Constant)) continue;
    if (Py_TYPE(item.ptr()) != reinterpret_cast<PyTypeObject *>(ast().Name)) return;
    py::object id = rt::attr(item, names().id);
    py::object ctx = rt::attr(item, names().ctx);
    if (!PyUnicode_CheckExact(id.ptr()) || Py_TYPE(ctx.ptr()) != reinterpret_cast<PyTypeObject *>(ast().Load)) return;
    if (!markers.contains(id)) markers[id] = PyUnicode_Compare(id.ptr(), entry.name.ptr()) == 0
                                               ? recorder
                                               : rt::steal(PyObject_CallNoArgs(
                                                     reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
  }
  py::object held_names = names_of_code(code);
  PyObject *names = held_names.ptr();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
    PyObject *n = PyTuple_GET_ITEM(names, i);
    if (!PyUnicode_CheckExact(n)) return;
    if (PyUnicode_Compare(n, entry.name.ptr()) != 0 && !markers.contains(n)) return;
  }
  rt::check(PyDict_Update(locals_.ptr(), markers.ptr()) == 0);
  locals_[entry.name] = recorder;
  py::dict globals_;
  globals_["__builtins__"] = py::dict();
  PyObject *r = PyEval_EvalCode(code, globals_.ptr(), locals_.ptr());
  if (!r) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();  // the evaluation proper raises it again
    return;
  }
  Py_DECREF(r);
  if (PyList_GET_SIZE(calls.ptr()) != 1) return;
  py::tuple args = py::reinterpret_borrow<py::tuple>(PyList_GET_ITEM(calls.ptr(), 0));
  py::tuple read(PyTuple_GET_SIZE(args.ptr()));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args.ptr()); ++i) {
    PyObject *v = PyTuple_GET_ITEM(args.ptr(), i);
    PyObject *name = Py_None;
    for (auto [id, marker] : markers)
      if (marker.ptr() == v) name = id.ptr();
    if (name == Py_None && !immutable_plain(v)) return;
    PyTuple_SET_ITEM(read.ptr(), i, Py_NewRef(name));
  }
  entry.args = args;
  entry.names = read;
}

}  // namespace

BareCall bare_call_code(py::handle node, py::handle name, const std::function<py::object()> &bare_copy) {
  CacheState &s = cache_state();
  prepare(s);
  py::object to_source = current_to_source();
  if (!printer_kept(s, to_source.ptr())) return BareCall{};
  if (MemoEntry *memo = memo_find(node.ptr()); memo && memo->has_bare && memo->bare.name.ptr() == name.ptr())
    return memo->bare;
  MemoEntry facts;
  std::string_view found_key;
  bool keyed;
  {
    Recording r(&facts);
    keyed = key_in_buffer(s, node.ptr(), found_key);
  }
  if (!keyed) return BareCall{};
  BareCall entry;
  auto it = s.bare.find(found_key);
  if (it != s.bare.end()) {
    entry = it->second;
  } else {
    std::string k(found_key);  // the copy and the printing run user code, which may make keys of its own
    const std::uint64_t printer = s.printer_changes;
    entry.code = print_and_compile(to_source.ptr(), bare_copy());
    entry.name = py::reinterpret_borrow<py::object>(name);
    plan_arguments(entry, node);
    if (printer != s.printer_changes) return entry;  // the printer changed meanwhile: nothing is kept
    if (s.bare.size() >= kMaxEntries) s.bare.clear();
    s.bare.emplace(std::move(k), entry);
  }
  // The facts were taken with the key: a change made while printing makes them fail next time.
  if (MemoEntry *kept = memo_keep(node.ptr(), facts)) {
    kept->bare = entry;
    kept->bare.name = py::reinterpret_borrow<py::object>(name);  // the node's own text
    kept->has_bare = true;
  }
  return entry;
}

bool loop_bare_call(py::handle node, BareCall &out) {
  MemoEntry *memo = memo_find(node.ptr());
  if (!memo || !memo->has_bare) return false;
  out = memo->bare;
  return true;
}

LoopMemoScope::LoopMemoScope() {
  // The printer is looked at when the outermost loop starts (a changed one empties the memo), and again at
  // every expression printed or looked up by its key.
  if (!loop_memo().depth) {
    CacheState &s = cache_state();
    prepare(s);
    try {
      py::object to_source = current_to_source();
      (void)printer_kept(s, to_source.ptr());
    } catch (py::error_already_set &) {
      // no printer to be found: the first evaluation reports it
    }
  }
  ++loop_memo().depth;
}

LoopMemoScope::~LoopMemoScope() {
  LoopMemo &m = loop_memo();
  if (--m.depth > 0) return;
  // Releasing the held objects can run user code (a finaliser): the table is emptied first.
  std::unordered_map<PyObject *, MemoEntry> gone;
  gone.swap(m.entries);
}

}  // namespace velmora::bind::kernel
