// Trees made again from the record of an earlier parse of the same text
// (parse_cache.h).
#include "parse_cache.h"

#include "tree_handoff.h"
#include "tree_record.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/helpers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::bind::kernel {

namespace {

constexpr std::size_t kMaxRecordedTexts = 256;  // records kept; all are dropped when one more would pass this
// Memory the records may take together (their texts and objects); all are
// dropped when one more would pass this, and a text whose record alone would
// take more than a quarter of it is not recorded (a long generated kernel is
// rarely compiled twice, and its record would outweigh its parse).
constexpr std::size_t kMaxRecordedBytes = std::size_t{64} << 20;
// A record stops being made once it holds this many objects (each takes at
// least its operation and a held value), so a text too long to keep is given
// up early.
constexpr std::size_t kMaxRecordOps = kMaxRecordedBytes / 4 / 64;
// A text longer than this is never recorded nor looked for: a kernel's text
// makes about 1.3 recorded objects per character, so its record would pass
// kMaxRecordOps, and the walk that finds so would only cost its parse time.
constexpr Py_ssize_t kMaxRecordedChars = 200'000;
constexpr int kMaxRecordDepth = 400;          // deeper trees are not recorded (the copy recurses)

// One object of a recorded tree, in the order a walk from the root meets them.
struct RecordOp {
  enum Kind : std::uint8_t { Shared, Fresh, Node, List } kind;
  std::uint32_t n;  // a list's size; a node's layout
  // The shared object, a private copy of the value, or the node's class (one
  // strong reference; none for a list). Nothing of the parsed tree itself is
  // held: its objects keep the reference counts the parse gave them.
  PyObject *obj;
};

// The keys of a node's dict, in the order the parse set them, and its class.
struct RecordLayout {
  PyTypeObject *type;
  std::vector<PyObject *> keys;  // one strong reference each
  // A dict of the keys in the parse's order, each bound to None, whose copy
  // has the table the parse's stores leave (the same size): a new node's
  // dict is that copy with the values put in, so it grows no table on the
  // way. Null where the copy would differ: the fields are then stored one by
  // one, as the parse stores them.
  PyObject *proto = nullptr;
};

struct ParseRecord {
  std::vector<RecordOp> ops;
  std::vector<RecordLayout> layouts;
  // The memory the record takes with its text (the objects it holds counted
  // at a fixed size each).
  std::size_t bytes(std::size_t text_size) const {
    constexpr std::size_t kHeld = 48;  // a held value or key, with its allocation
    std::size_t n = text_size + ops.size() * (sizeof(RecordOp) + kHeld);
    for (const RecordLayout &l : layouts) n += sizeof(RecordLayout) + l.keys.size() * (sizeof(PyObject *) + kHeld);
    return n;
  }
  ParseRecord() = default;
  ParseRecord(const ParseRecord &) = delete;
  ParseRecord &operator=(const ParseRecord &) = delete;
  ~ParseRecord() {
    for (RecordOp &op : ops) Py_XDECREF(op.obj);
    for (RecordLayout &l : layouts) {
      for (PyObject *k : l.keys) Py_DECREF(k);
      Py_XDECREF(l.proto);
    }
  }
};

std::unordered_map<std::string, std::unique_ptr<ParseRecord>> &parse_records() {
  static auto *m = new std::unordered_map<std::string, std::unique_ptr<ParseRecord>>();
  return *m;
}
std::size_t recorded_bytes = 0;  // of every record in parse_records(); read and written with the interpreter's lock held

long long trees_made = 0;  // read and written with the interpreter's lock held

bool name_char(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether parsing the text cannot warn: the parser warns of an escape
// sequence (a backslash) and of a number literal run into a name; a text
// with no backslash whose number literals are all plain decimal (digits,
// underscores, a point, an exponent, an imaginary j) followed by no name
// character qualifies. Anything else is never recorded.
bool quiet_text(const char *s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') return false;
    if (!ascii_digit(c) || (i > 0 && name_char(static_cast<unsigned char>(s[i - 1])))) continue;
    std::size_t j = i;
    auto at = [&](std::size_t k) { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
    while (ascii_digit(at(j)) || at(j) == '_' || at(j) == '.') ++j;
    if (at(j) == 'e' || at(j) == 'E') {
      ++j;
      if (at(j) == '+' || at(j) == '-') ++j;
      if (!ascii_digit(at(j))) return false;
      while (ascii_digit(at(j)) || at(j) == '_') ++j;
    }
    if (at(j) == 'j' || at(j) == 'J') ++j;
    if (name_char(at(j))) return false;
    i = j - 1;
  }
  return true;
}

// Whether storing each key on a node of the class goes straight into its
// dict as the parse's stores did: the generic attribute store and no data
// descriptor on the class for any key (runs no Python code).
bool stores_plainly(const RecordLayout &l) {
  if (l.type->tp_setattro != PyObject_GenericSetAttr) return false;
  for (PyObject *k : l.keys)
    if (!rt::no_data_descriptor(l.type, k)) return false;
  return true;
}

// A new object equal to a value a parse made (an exact int that fits 64
// bits, float, complex, str or bytes of a size a parse makes anew).
PyObject *copy_of_value(PyObject *v) {
  if (PyFloat_CheckExact(v)) return PyFloat_FromDouble(PyFloat_AS_DOUBLE(v));
  if (PyUnicode_CheckExact(v))
    return PyUnicode_FromKindAndData(PyUnicode_KIND(v), PyUnicode_DATA(v), PyUnicode_GET_LENGTH(v));
  if (PyLong_CheckExact(v)) return PyLong_FromLongLong(PyLong_AsLongLong(v));  // recorded only when it fits
  if (PyComplex_CheckExact(v)) return PyComplex_FromCComplex(PyComplex_AsCComplex(v));
  return PyBytes_FromStringAndSize(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v));
}

// The size of a dict as sys.getsizeof reads it (-1 when it cannot be read).
Py_ssize_t dict_size(PyObject *d) {
  static PyObject *const k_sizeof = rt::key("__sizeof__");
  PyObject *n = PyObject_CallMethodNoArgs(d, k_sizeof);  // the dict type's own: runs no Python code
  if (!n) {
    PyErr_Clear();
    return -1;
  }
  const Py_ssize_t size = PyLong_AsSsize_t(n);
  Py_DECREF(n);
  if (size == -1) PyErr_Clear();
  return size;
}

// The dict the nodes of class t are copied from (see RecordLayout), or null.
// The parse stores each field into a dict of the node's own (a class whose
// instances keep their dict at a fixed offset); a dict filled with the same
// keys in the same order has the same table, and so has a copy of it, which
// is checked against the parsed node's dict `parsed`.
PyObject *dict_to_copy(PyTypeObject *t, const std::vector<PyObject *> &keys, PyObject *parsed) {
  if (t->tp_dictoffset <= 0) return nullptr;
  py::object d = rt::steal(PyDict_New());
  for (PyObject *k : keys)
    if (PyDict_SetItem(d.ptr(), k, Py_None) < 0) throw py::error_already_set();
  py::object copy = rt::steal(PyDict_Copy(d.ptr()));
  const Py_ssize_t want = dict_size(parsed);
  if (want < 0 || dict_size(d.ptr()) != want || dict_size(copy.ptr()) != want) return nullptr;
  return d.release().ptr();
}

// The dicts to copy worked out so far, per node class and key order (a
// handful per class; kept for the process, each with its class and keys: the
// answer depends only on the class's dict offset and the interpreter's dicts,
// neither of which changes), so a new text's record works out none again.
struct Prototype {
  std::vector<PyObject *> keys;
  PyObject *dict;  // null where the copy would differ
};

// A new reference to the dict nodes of class t with these keys are copied
// from (see dict_to_copy), or null.
PyObject *prototype(PyTypeObject *t, const std::vector<PyObject *> &keys, PyObject *parsed) {
  static auto *known = new std::unordered_map<PyTypeObject *, std::vector<Prototype>>();
  auto [it, fresh] = known->try_emplace(t);
  if (fresh) Py_INCREF(t);
  for (const Prototype &p : it->second)
    if (p.keys == keys) return Py_XNewRef(p.dict);
  PyObject *d = dict_to_copy(t, keys, parsed);
  for (PyObject *k : keys) Py_INCREF(k);
  it->second.push_back({keys, Py_XNewRef(d)});
  return d;
}

class ParseRecorder {
 public:
  explicit ParseRecorder(ParseRecord &r) : rec_(r) {}

  bool add(PyObject *o, int depth) {
    if (depth > kMaxRecordDepth || rec_.ops.size() >= kMaxRecordOps) return false;
    StepKind kind;
    if (!parsed_kind(o, kind)) return false;
    switch (kind) {
      case StepKind::Shared:
        rec_.ops.push_back({RecordOp::Shared, 0, Py_NewRef(o)});
        return true;
      case StepKind::Fresh:
        return fresh(o);
      case StepKind::List: {
        const Py_ssize_t size = PyList_GET_SIZE(o);
        rec_.ops.push_back({RecordOp::List, static_cast<std::uint32_t>(size), nullptr});
        for (Py_ssize_t i = 0; i < size; ++i)
          if (!add(PyList_GET_ITEM(o, i), depth + 1)) return false;
        return true;
      }
      case StepKind::Node:
        return node(o, depth);
      default:
        return false;
    }
  }

 private:
  // A value made for the tree alone, of a kind the copy can make anew.
  bool fresh(PyObject *o) {
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      (void)PyLong_AsLongLongAndOverflow(o, &overflow);
      if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (overflow) return false;
    } else if (!PyFloat_CheckExact(o) && !PyComplex_CheckExact(o) && !PyUnicode_CheckExact(o) &&
               !PyBytes_CheckExact(o)) {
      return false;
    }
    PyObject *copy = copy_of_value(o);
    if (!copy) {
      PyErr_Clear();
      return false;
    }
    rec_.ops.push_back({RecordOp::Fresh, 0, copy});
    return true;
  }

  bool node(PyObject *o, int depth) {
    PyObject *d = node_dict(o);
    if (!d) return false;
    py::object held = rt::steal(d);
    keys_.clear();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(d, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key) || !PyUnicode_CHECK_INTERNED(key)) return false;
      keys_.push_back(key);
    }
    PyTypeObject *t = Py_TYPE(o);
    std::uint32_t index = 0;
    for (; index < rec_.layouts.size(); ++index)
      if (rec_.layouts[index].type == t && rec_.layouts[index].keys == keys_) break;
    if (index == rec_.layouts.size()) {
      for (PyObject *k : keys_) Py_INCREF(k);
      rec_.layouts.push_back({t, keys_});
      if (!stores_plainly(rec_.layouts.back())) return false;
      rec_.layouts.back().proto = prototype(t, keys_, d);
    }
    rec_.ops.push_back({RecordOp::Node, index, Py_NewRef(reinterpret_cast<PyObject *>(t))});
    std::vector<PyObject *> values;
    pos = 0;
    while (PyDict_Next(d, &pos, &key, &value)) values.push_back(value);
    for (PyObject *v : values)  // held by the dict, which nobody else can reach
      if (!add(v, depth + 1)) return false;
    return true;
  }

  ParseRecord &rec_;
  std::vector<PyObject *> keys_;
};

// A new object for a recorded value: shared ones are the same object, every
// other one is made anew. With a hand-off record to fill, each object made is
// noted in it as a walk of the new tree would note it (tree_record.h).
class TreeCopier {
 public:
  TreeCopier(const ParseRecord &r, TreeRecord *out) : rec_(r), out_(out) {
    if (out_) {
      out_index_.assign(rec_.layouts.size(), kNone);
      out_->steps.reserve(rec_.ops.size() * 2);
      out_->sizes.reserve(rec_.ops.size() * 2);
      out_->versions.reserve(rec_.ops.size() * 2);
    }
  }

  // The tree (or subtree) of the next recorded op; a filled hand-off record
  // is sealed as it is filled (subtree sizes, dict version tags).
  PyObject *make() {
    const std::size_t start = out_ ? out_->steps.size() : 0;
    PyObject *o = make_one();
    if (o && out_) {
      out_->sizes[start] = static_cast<std::uint32_t>(out_->steps.size() - start);
      if (start == 0) out_->sealed = true;
    }
    return o;
  }

 private:
  PyObject *make_one() {
    const RecordOp &op = rec_.ops[at_++];
    switch (op.kind) {
      case RecordOp::Shared:
        return note(Py_NewRef(op.obj), 0, StepKind::Shared);
      case RecordOp::Fresh:
        return note(copy_of_value(op.obj), 0, StepKind::Fresh);
      case RecordOp::List: {
        PyObject *list = note(PyList_New(op.n), op.n, StepKind::List);
        if (!list) return nullptr;
        for (std::uint32_t i = 0; i < op.n; ++i) {
          PyObject *item = make();
          if (!item) {
            Py_DECREF(list);
            return nullptr;
          }
          PyList_SET_ITEM(list, i, item);
        }
        return list;
      }
      case RecordOp::Node: {
        const RecordLayout &l = rec_.layouts[op.n];
        PyObject *node = note(PyType_GenericNew(l.type, nullptr, nullptr),
                              reinterpret_cast<std::uintptr_t>(l.type) >> 3, StepKind::Node);
        if (!node) return nullptr;
        const std::size_t dict_step = out_ ? out_->steps.size() : 0;
        if (out_) push_step({nullptr, with_kind(out_layout(op.n), StepKind::Dict)});
        if (l.proto ? !fill_copy(node, l) : !store_each(node, l)) {
          Py_DECREF(node);
          return nullptr;
        }
        if (out_) {
          PyObject *d = PyObject_GenericGetDict(node, nullptr);  // one strong reference
          out_->steps[dict_step].obj = d;
          if (!d) {
            Py_DECREF(node);
            return nullptr;
          }
          out_->sizes[dict_step] = static_cast<std::uint32_t>(out_->steps.size() - dict_step);
          out_->versions[dict_step] = rt::dict_version(d);
        }
        return node;
      }
    }
    return nullptr;
  }

  static constexpr std::size_t kNone = ~std::size_t{0};

  void push_step(Step s) {
    out_->steps.push_back(s);
    out_->sizes.push_back(0);
    out_->versions.push_back(0);
  }

  // The fields stored one by one, as the parse stores them.
  bool store_each(PyObject *node, const RecordLayout &l) {
    for (PyObject *k : l.keys) {
      PyObject *v = make();
      if (!v || PyObject_GenericSetAttr(node, k, v) < 0) {
        Py_XDECREF(v);
        return false;
      }
      Py_DECREF(v);
    }
    return true;
  }

  // The node's dict: a copy of the layout's, its values put in, given to the
  // new node (which has none yet).
  bool fill_copy(PyObject *node, const RecordLayout &l) {
    PyObject *d = PyDict_Copy(l.proto);
    if (!d) return false;
    for (PyObject *k : l.keys) {
      PyObject *v = make();
      if (!v || PyDict_SetItem(d, k, v) < 0) {
        Py_XDECREF(v);
        Py_DECREF(d);
        return false;
      }
      Py_DECREF(v);
    }
    const int set = PyObject_GenericSetDict(node, d, nullptr);
    Py_DECREF(d);
    return set == 0;
  }

  PyObject *note(PyObject *o, std::uintptr_t detail, StepKind kind) {
    if (o && out_) push_step({Py_NewRef(o), with_kind(detail, kind)});
    return o;
  }

  // The hand-off record's index of a layout, added on its first use.
  std::size_t out_layout(std::uint32_t layout) {
    std::size_t &index = out_index_[layout];
    if (index == kNone) {
      const std::vector<PyObject *> &keys = rec_.layouts[layout].keys;
      for (PyObject *k : keys) Py_INCREF(k);
      out_->layouts.push_back(keys);
      index = out_->layouts.size() - 1;
    }
    return index;
  }

  const ParseRecord &rec_;
  TreeRecord *out_;
  std::vector<std::size_t> out_index_;
  std::size_t at_ = 0;
};

bool record_key(PyObject *text, std::string &key) {
  if (PyUnicode_GET_LENGTH(text) > kMaxRecordedChars) return false;
  Py_ssize_t n = 0;
  const char *s = PyUnicode_AsUTF8AndSize(text, &n);
  if (!s) {
    PyErr_Clear();  // a text with lone surrogates: parsed as it is, never recorded
    return false;
  }
  key.assign(s, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

py::object tree_from_record(PyObject *text, TreeRecord *handoff) {
  auto &all = parse_records();
  if (all.empty()) return py::object();
  std::string key;
  if (!record_key(text, key)) return py::object();
  auto it = all.find(key);
  if (it == all.end()) return py::object();
  const ParseRecord &rec = *it->second;
  for (const RecordLayout &l : rec.layouts)
    if (!stores_plainly(l)) return py::object();
  PyObject *tree = TreeCopier(rec, handoff).make();
  if (!tree) throw py::error_already_set();
  ++trees_made;
  return rt::steal(tree);
}

// Texts parsed once and not recorded yet, by the hash of their UTF-8 form: a
// text is recorded at its second parse, so a text compiled once pays nothing
// for a record it would never use. Emptied when full.
constexpr std::size_t kMaxSeenTexts = 4096;
std::unordered_set<std::size_t> &seen_once() {
  static auto *s = new std::unordered_set<std::size_t>();
  return *s;
}

void record_parse(PyObject *text, PyObject *tree) {
  std::string key;
  if (!record_key(text, key)) return;
  const std::size_t h = std::hash<std::string>{}(key);
  auto &seen = seen_once();
  if (seen.erase(h) == 0) {
    if (seen.size() >= kMaxSeenTexts) seen.clear();
    seen.insert(h);
    return;
  }
  if (!quiet_text(key.data(), key.size())) return;
  auto rec = std::make_unique<ParseRecord>();
  if (!ParseRecorder(*rec).add(tree, 0)) return;
  const std::size_t bytes = rec->bytes(key.size());
  if (bytes > kMaxRecordedBytes / 4) return;
  auto &all = parse_records();
  if (all.size() >= kMaxRecordedTexts || recorded_bytes + bytes > kMaxRecordedBytes) {
    all.clear();
    recorded_bytes = 0;
  }
  auto [it, fresh] = all.try_emplace(std::move(key));
  if (!fresh) recorded_bytes -= it->second->bytes(it->first.size());
  it->second = std::move(rec);
  recorded_bytes += bytes;
}

long long trees_from_records() { return trees_made; }

}  // namespace velmora::bind::kernel
