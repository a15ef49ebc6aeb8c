// The metaclass `Abi`: registration of instruction classes, the watch on
// changes of the built-in classes, and the driver operations add_header,
// parse and compile.
#include "core/assembler/numbers.h"
#include "modules/assembler/state.h"

namespace velmora::asmbind {

using namespace asmb;

namespace {

// ---------------------------------------------------------------- class definition

py::object abi_new(py::object mcls, py::object name, py::object bases, py::object ns, py::kwargs kw) {
  // The class is made before its key is checked, so a duplicate raises after type creation but
  // leaves the registry as it was.
  py::object type_new = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type)).attr("__new__");
  py::object cls = type_new(mcls, name, bases, ns, **kw);
  py::object key;
  // This looks in the class body alone, so an inherited `mnemonic` does not count: a subclass that
  // omits it is registered under its own class name.
  int has = PyMapping_HasKeyString(ns.ptr(), "mnemonic");
  if (has) {
    key = ns[py::str("mnemonic")];
  } else {
    key = name;
  }
  // Keys are stored lower-cased because parse and the compile host lower the mnemonic before
  // looking it up; a class named `MOV` is found under `mov`.
  key = key.attr("lower")();
  py::object registry = mcls.attr("abi_map");
  int present = PySequence_Contains(registry.ptr(), key.ptr());
  if (present < 0) throw py::error_already_set();
  if (present) {
    py::str msg = py::str("重复定义的abi: ") + py::str(key);
    PyErr_SetObject(PyExc_RuntimeError, msg.ptr());
    throw py::error_already_set();
  }
  registry[key] = cls;
  return cls;
}

// Writes through type's own slot, which also keeps the interpreter's method caches right. The
// dirty mark is set after the write succeeds, and just for classes listed in class_row, so changes
// to user classes leave it alone.
void abi_setattr(py::object cls, py::object name, py::object value) {
  if (PyType_Type.tp_setattro(cls.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
  if (state().class_row.count(cls.ptr())) state().dirty = true;
}

// In the C API a deletion is the same slot called with a null value; marking works as in
// abi_setattr.
void abi_delattr(py::object cls, py::object name) {
  if (PyType_Type.tp_setattro(cls.ptr(), name.ptr(), nullptr) < 0) throw py::error_already_set();
  if (state().class_row.count(cls.ptr())) state().dirty = true;
}

// ---------------------------------------------------------------- driver operations

py::str header_text(py::handle abi) {
  // Header lines are joined by newlines and one more is added at the end, so the program text
  // starts on a line of its own: `["a", "b"]` gives `a\nb\n`, and an empty list gives a single
  // newline.
  py::object lines = attr_of(abi, "header_instructions");
  py::str nl("\n");
  PyObject *joined = PyUnicode_Join(nl.ptr(), lines.ptr());
  if (!joined) throw py::error_already_set();
  py::str j = py::reinterpret_steal<py::str>(joined);
  return py::reinterpret_steal<py::str>(PyUnicode_Concat(j.ptr(), nl.ptr()));
}

py::object add_header(py::object abi, py::object program) {
  py::str head = header_text(abi);
  // Python's own addition is used, so a program that is not text raises the interpreter's usual
  // error or answers through its `__radd__`.
  PyObject *r = PyNumber_Add(head.ptr(), program.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// The comment or label marker: a text, or a tuple of texts (any of which
// opens the line), as str.startswith takes them.
// The registered class of a lower-cased mnemonic, or null when the registry
// does not hold the key: a membership test first, as a mapping with its own
// `__missing__` (a defaultdict) answers look-ups of keys it does not hold.
PyObject *registered(py::handle registry, py::handle key) {
  // An exact dict has no `__missing__`, so it skips the membership test and relies on the KeyError
  // branch below. A class is returned as a new reference that the caller must release.
  if (!PyDict_CheckExact(registry.ptr())) {
    int has = PySequence_Contains(registry.ptr(), key.ptr());
    if (has < 0) throw py::error_already_set();
    if (!has) return nullptr;
  }
  PyObject *cls = PyObject_GetItem(registry.ptr(), key.ptr());
  if (!cls) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
  return cls;
}

// Copies the markers into owned strings, so they stay valid if the attribute is reassigned later.
// A single text becomes a list of one; the errors are worded like those of str.startswith.
std::vector<std::string> tags_of(py::handle abi, const char *name) {
  py::object t = attr_of(abi, name);
  std::vector<std::string> out;
  if (PyUnicode_Check(t.ptr())) {
    out.push_back(utf8(t.ptr()));
    return out;
  }
  if (!PyTuple_Check(t.ptr())) {
    PyErr_Format(PyExc_TypeError, "startswith first arg must be str or a tuple of str, not %.100s",
                 Py_TYPE(t.ptr())->tp_name);
    throw py::error_already_set();
  }
  for (py::handle item : py::reinterpret_borrow<py::tuple>(t)) {
    if (!PyUnicode_Check(item.ptr())) {
      PyErr_Format(PyExc_TypeError, "tuple for startswith must only contain str, not %.100s",
                   Py_TYPE(item.ptr())->tp_name);
      throw py::error_already_set();
    }
    out.push_back(utf8(item.ptr()));
  }
  return out;
}

bool starts_with_any(std::string_view token, const std::vector<std::string> &tags) {
  // substr clamps to the token's length, so a token shorter than the marker compares unequal
  // instead of reading past its end.
  for (const std::string &t : tags)
    if (token.substr(0, t.size()) == t) return true;
  return false;
}

// The views point into the strings of `tags`, so that vector must outlive them and stay
// unmodified.
std::vector<std::string_view> views_of(const std::vector<std::string> &tags) {
  return std::vector<std::string_view>(tags.begin(), tags.end());
}

py::object make_object(py::handle cls, py::handle ops_tuple, py::handle line_num) {
  py::dict kw;
  kw["line_num"] = line_num;
  PyObject *obj = PyObject_Call(cls.ptr(), ops_tuple.ptr(), kw.ptr());
  if (!obj) throw py::error_already_set();
  py::object o = py::reinterpret_steal<py::object>(obj);
  // Set again after construction, because a user class may have an `__init__` that ignores or
  // changes the keyword; the object then still carries the line it came from.
  if (PyObject_SetAttrString(obj, "line_num", line_num.ptr()) < 0) throw py::error_already_set();
  return o;
}

py::object parse(py::object abi, py::object raw_line, py::object line_num) {
  if (!PyUnicode_Check(raw_line.ptr())) {
    // Calling `replace` first lets an object without that method raise its own AttributeError; one
    // that has it ends in the TypeError below.
    raw_line.attr("replace")(",", " ");
    throw py::type_error("raw_line must be str");
  }
  std::string line = utf8(raw_line.ptr());
  std::vector<std::string_view> toks;
  split_tokens(line, toks);
  py::object module = py::reinterpret_borrow<py::object>(state().module);
  // The empty test must come first, since toks[0] does not exist on a blank line. Comment markers
  // are tried before section markers, so a token matching both is a comment.
  if (toks.empty() || starts_with_any(toks[0], tags_of(abi, "comment_tag"))) return module.attr("CommentFlag")();
  std::vector<std::string> section = tags_of(abi, "section_tag");
  py::str first = make_str(toks[0]);
  // The flag receives the first token with its case and marker intact; further tokens on the line
  // are dropped.
  if (starts_with_any(toks[0], section)) return module.attr("SectionFlag")(first);
  py::object key = first.attr("lower")();
  py::object registry = attr_of(abi, "abi_map");
  PyObject *cls = registered(registry, key);
  if (!cls) {
    py::str msg = py::str("in line ") + py::str(line_num) + py::str(": ") + raw_line + py::str(" \n") + first +
                  py::str(" con`t be found");
    raise_syntax(msg.ptr());
  }
  py::object c = py::reinterpret_steal<py::object>(cls);
  // The mnemonic is left out of the operands, so three tokens give two operands, with toks[1]
  // stored at ops[0].
  py::tuple ops(toks.size() - 1);
  for (std::size_t i = 1; i < toks.size(); ++i) ops[i - 1] = make_str(toks[i]);
  return make_object(c, ops, line_num);
}

// ---------------------------------------------------------------- compile

class PyHost final : public Host {
 public:
  PyHost(py::object registry, py::object foreign_table, JumpTable &table, bool objects_only)
      : registry_(std::move(registry)), foreign_(std::move(foreign_table)), table_(table), objects_only_(objects_only) {}

  // Entry::cls is an index into this list, so entries must not be removed or reordered while the
  // host is in use.
  std::vector<py::object> classes;

  // Gives each distinct class one number, counting from 0. The strong reference kept in `classes`
  // stops a class from being freed and its address, the key in index_, from being reused by
  // another object.
  int class_index(PyObject *cls) {
    auto it = index_.find(cls);
    if (it != index_.end()) return it->second;
    int i = static_cast<int>(classes.size());
    classes.push_back(py::reinterpret_borrow<py::object>(cls));
    index_[cls] = i;
    return i;
  }

  std::string lower(std::string_view text) override {
    // Python's lowering is used so that non-ASCII names fold exactly as they did when abi_new
    // registered them.
    py::object l = make_str(text).attr("lower")();
    return utf8(l.ptr());
  }

  bool lookup(std::string_view lowered, Entry &e) override {
    py::str key = make_str(lowered);
    PyObject *cls = registered(registry_, key);
    if (!cls) return false;
    py::object c = py::reinterpret_steal<py::object>(cls);
    e.cls = class_index(c.ptr());
    // Row -1 marks a class that is not to be packed as a built-in row; objects_only_ forces it for
    // every class looked up.
    e.row = objects_only_ ? -1 : usable_row(c.ptr());
    return true;
  }

  py::tuple ops_tuple(Ops ops) {
    py::tuple t(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) t[i] = make_str(ops[i]);
    return t;
  }

  Made make(const Entry &e, std::string_view, Ops ops,
            std::int64_t line_index) override {
    // Runs the class's constructor, which may be user code, and then sorts the result by type.
    // Comment and section objects return early without being stored, so they take no id.
    py::object obj = make_object(classes[static_cast<std::size_t>(e.cls)], ops_tuple(ops), py::int_(line_index));
    Made m;
    py::object module = py::reinterpret_borrow<py::object>(state().module);
    if (py::isinstance(obj, module.attr("CommentFlag"))) {
      m.kind = Kind::comment;
      return m;
    }
    if (py::isinstance(obj, module.attr("SectionFlag"))) {
      m.kind = Kind::section;
      m.label = utf8(attr_of(obj, "flag").attr("lower")().ptr());
      return m;
    }
    py::object count = attr_of(obj, "abi_count");
    // The id is the index that the push_back on either path below will fill, so nothing may be
    // added to objects_ in between.
    m.id = objects_.size();
    PyObject *idx = PyNumber_Index(count.ptr());
    if (!idx) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      // A count that is a number but no integer (1.0) is added to the word
      // address without complaint and fails where the statement is packed,
      // as `bytes()` of the object finds it; one that is no number at all
      // fails here, at the addition.
      PyObject *sum = PyNumber_Add(py::int_(0).ptr(), count.ptr());
      if (!sum) throw py::error_already_set();
      Py_DECREF(sum);
      m.words = 0;
      objects_.push_back(obj);
      return m;
    }
    // Owns the new reference from PyNumber_Index, so it is released on the throwing paths too.
    py::object hold = py::reinterpret_steal<py::object>(idx);
    int overflow = 0;
    long long words = PyLong_AsLongLongAndOverflow(idx, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
      throw py::error_already_set();
    }
    // -1 is both the error result and a possible count, so the error indicator decides which of
    // the two it is.
    if (words == -1 && PyErr_Occurred()) throw py::error_already_set();
    m.words = words;
    objects_.push_back(obj);
    return m;
  }

  void read_done() override {
    // The flag is set before copying: if the mapping's `__setitem__` raises, the handlers in
    // compile see it and do not copy a second time.
    read_done_ = true;
    copy_table();
  }

  void copy_table() {
    // The foreign mapping is null when the driver writes straight into a JumpSymbols table, and
    // then there is nothing to copy.
    if (!foreign_) return;
    for (auto &kv : table_.items()) foreign_[make_str(kv.first)] = py::int_(kv.second);
  }
  bool was_read_done() const { return read_done_; }

  void bytes_of_object(std::size_t id, std::string &out) override { append_bytes(objects_[id], out); }

  void bytes_of_builtin(const Entry &e, Ops ops, std::int64_t line_index,
                        std::string &out) override {
    // The object is built just for its bytes and dropped afterwards; unlike the results of make,
    // it gets no id.
    py::object obj = make_object(classes[static_cast<std::size_t>(e.cls)], ops_tuple(ops), py::int_(line_index));
    append_bytes(obj, out);
  }

 private:
  static void append_bytes(py::handle obj, std::string &out) {
    PyObject *b = PyObject_Bytes(obj.ptr());
    if (!b) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(b);
    // The length is passed explicitly because machine words may contain zero bytes.
    out.append(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  }

  py::object registry_;
  py::object foreign_;
  JumpTable &table_;
  bool objects_only_;
  std::unordered_map<PyObject *, int> index_;
  std::vector<py::object> objects_;
  bool read_done_ = false;
};

py::object compile(py::object abi, py::object program) {
  py::str head = header_text(abi);
  if (!PyUnicode_Check(program.ptr())) {
    // The addition is tried for its error, so a bad program fails with the same message as in
    // add_header. If it succeeds through `__radd__`, the TypeError below still rejects the
    // program.
    PyObject *r = PyNumber_Add(head.ptr(), program.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    throw py::type_error("program must be str");
  }
  CompileInput in;
  // in.header and in.program are views, so `head`, `program` and these holders must stay alive
  // until asmb::compile returns. The same goes for the `comment` and `section` vectors below.
  py::object keep_head, keep_prog;
  in.header = utf8_view(head.ptr(), keep_head);
  in.program = utf8_view(program.ptr(), keep_prog);
  std::vector<std::string> comment = tags_of(abi, "comment_tag");
  std::vector<std::string> section = tags_of(abi, "section_tag");
  in.comment_tags = views_of(comment);
  in.section_tags = views_of(section);
  // Counts header entries, not characters or text lines: an entry that itself contains a newline
  // still counts as one.
  in.header_len = static_cast<std::int64_t>(py::len(attr_of(abi, "header_instructions")));

  // Must run before the registry loop below, which asks usable_row about each class.
  validate_rows();

  py::object registry = attr_of(abi, "abi_map");
  py::object table_obj = attr_of(abi, "jump_symbol");
  JumpSymbols *js = jump_symbols_of(table_obj.ptr());
  JumpTable *table;
  py::object foreign;
  // A mapping of another type may read back other values than were written
  // (its own __getitem__ / __setitem__): every statement then goes through
  // instruction objects, whose resolvers read the mapping itself.
  bool objects_only = false;
  // This table lives in the module state and outlasts a compile, so labels from an earlier program
  // are cleared before it can be used again.
  state().foreign_layout.clear();
  // With a JumpSymbols object the driver fills its table in place. Any other mapping is emptied
  // through its own `clear`, the labels are collected in the module's table, and the host copies
  // them over when reading is done.
  if (js) {
    js->overlay.clear();
    table = &js->table;
  } else {
    table_obj.attr("clear")();
    table = &state().foreign_layout;
    foreign = table_obj;
    objects_only = !PyDict_CheckExact(table_obj.ptr());
  }
  PyHost host(registry, foreign, *table, objects_only);

  MnemonicMap map;
  if (PyDict_CheckExact(registry.ptr())) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(registry.ptr(), &pos, &k, &v)) {
      // A key that is not an exact str, such as a str subclass with its own hash or equality,
      // cannot be represented by its text alone, so look-ups are flagged as generic. Entries added
      // before it stay in the map.
      if (!PyUnicode_CheckExact(k)) {
        in.generic_lookup = true;
        break;
      }
      Entry e;
      // PyDict_Next lends its references; class_index takes one of its own, so the class outlives
      // a later change to the registry.
      e.cls = host.class_index(v);
      e.row = objects_only ? -1 : usable_row(v);
      map.add(utf8(k), e);
    }
  } else {
    in.generic_lookup = true;
  }

  std::string words;
  try {
    words = asmb::compile(in, map, *table, host);
  } catch (const AsmError &e) {
    // A failure before read_done leaves the labels found so far in the internal table; copying
    // them here lets the caller's mapping show them as well. After read_done they have already
    // been handed over.
    if (!host.was_read_done()) host.copy_table();
    raise_asm(e);
  } catch (...) {  // the interpreter's errors, and word addresses beyond 64 bits
    if (!host.was_read_done()) host.copy_table();
    throw;
  }
  return py::bytes(words.data(), words.size());
}

}  // namespace

void bind_driver(py::module_ &, py::dict &ns) {
  // `__new__` receives the metaclass as an explicit argument, so it is stored without the method
  // wrapper that the two attribute hooks get.
  ns["__new__"] = py::cpp_function(&abi_new, py::name("__new__"));
  ns["__setattr__"] = as_method(py::cpp_function(&abi_setattr, py::name("__setattr__")));
  ns["__delattr__"] = as_method(py::cpp_function(&abi_delattr, py::name("__delattr__")));
  // These are class methods of the metaclass itself: in `Abi.compile(program)` the first argument
  // is `Abi`, and the registry, markers and header are read from there.
  auto classmethod = [](py::cpp_function f) {
    return py::reinterpret_steal<py::object>(PyClassMethod_New(f.ptr()));
  };
  ns["add_header"] = classmethod(py::cpp_function(&add_header, py::name("add_header"), py::arg("cls"), py::arg("program")));
  ns["parse"] = classmethod(py::cpp_function(&parse, py::name("parse"), py::arg("cls"), py::arg("raw_line"),
                                             py::arg("line_num") = 0));
  ns["compile"] = classmethod(py::cpp_function(&compile, py::name("compile"), py::arg("cls"), py::arg("program")));
}

}  // namespace velmora::asmbind
