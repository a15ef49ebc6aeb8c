// `Abi.compile`: the core's program driver with the interpreter as its host.
// The host builds the objects of user classes (and of built-in classes that
// were changed), and tells the driver when user code changed a class.
#include "modules/assembler/metaclass.h"
#include "modules/assembler/registry_map.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::assembler {

using namespace asmb;

namespace {

class CompileHost final : public Host {
 public:
  // `shared`: the kept map the compile reads, when it took it (its classes are numbered first).
  CompileHost(py::object abi, py::object registry, py::object foreign_table, JumpTable &table, bool objects_only,
              SharedMap &shared)
      : abi_(std::move(abi)),
        registry_(std::move(registry)),
        foreign_(std::move(foreign_table)),
        table_(table),
        objects_only_(objects_only),
        shared_(shared) {
    if (shared_.ok()) classes_.base = &shared_.numbers();
  }

  // The markers as `Abi` holds them now.
  void load_tags(CompileInput &in) {
    comment_ = tags_of(abi_, "comment_tag");
    section_ = tags_of(abi_, "section_tag");
    in.comment_tags = views_of(comment_);
    in.section_tags = views_of(section_);
  }

  // The registry as the core reads it: built-in rows the core may pack.
  void build_map(CompileInput &in, MnemonicMap &map) { in.generic_lookup = fill_map(registry_.ptr(), objects_only_, map, classes_); }

  std::string lower(std::string_view text) override {
    py::object l = make_str(text).attr("lower")();
    return utf8(l.ptr());
  }

  bool lookup(std::string_view lowered, Entry &e) override {
    py::str key = make_str(lowered);
    PyObject *cls = registered(registry_, key);
    if (!cls) return false;
    py::object c = py::reinterpret_steal<py::object>(cls);
    e.cls = classes_.of(c.ptr());
    e.row = objects_only_ ? -1 : usable_row(c.ptr());
    return true;
  }

  Made make(const Entry &e, Ops ops, std::int64_t line_index) override {
    py::object obj = make_object(classes_.at(e.cls), ops_tuple(ops), pyint(line_index));
    Made m;
    py::object module = py::reinterpret_borrow<py::object>(state().module);
    if (py::isinstance(obj, module.attr("CommentFlag"))) {
      m.kind = Kind::comment;
      return m;
    }
    if (py::isinstance(obj, module.attr("SectionFlag"))) {
      m.kind = Kind::section;
      m.label = utf8(rt::attr(obj, names().flag).attr("lower")().ptr());
      return m;
    }
    py::object count = rt::attr(obj, names().abi_count);
    m.id = objects_.size();
    PyObject *idx = PyNumber_Index(count.ptr());
    if (!idx) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      // A count that is a number but no integer (1.0) is added to the word
      // address without complaint and fails where the statement is packed,
      // as `bytes()` of the object finds it; one that is no number at all
      // fails here, at the addition.
      PyObject *sum = PyNumber_Add(pyint(0).ptr(), count.ptr());
      if (!sum) throw py::error_already_set();
      Py_DECREF(sum);
      m.words = 0;
      objects_.push_back(obj);
      return m;
    }
    py::object hold = py::reinterpret_steal<py::object>(idx);
    int overflow = 0;
    long long words = PyLong_AsLongLongAndOverflow(idx, &overflow);
    if (overflow) {
      PyErr_SetString(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
      throw py::error_already_set();
    }
    if (words == -1 && PyErr_Occurred()) throw py::error_already_set();
    m.words = words;
    objects_.push_back(obj);
    return m;
  }

  std::size_t materialize(const Entry &e, Ops ops, std::int64_t line_index) override {
    objects_.push_back(build_builtin(e.row, classes_.at(e.cls), ops, line_index));
    return objects_.size() - 1;
  }

  void read_done() override {
    read_done_ = true;
    copy_table();
  }

  void copy_table() {
    if (!foreign_) return;
    for (auto &kv : table_.items()) foreign_[make_str(kv.first)] = py::int_(kv.second);
  }
  bool was_read_done() const { return read_done_; }

  void bytes_of_object(std::size_t id, std::string &out) override {
    // the object is held here while its own code runs
    py::object obj = objects_[id];
    PyObject *b = PyObject_Bytes(obj.ptr());
    if (!b) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(b);
    out.append(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  }

  bool changed() override { return classes_changed(registry_.ptr()); }

  void reload(CompileInput &in, MnemonicMap &map) override {
    if (shared_.ok() && &map == &shared_.map()) shared_.spoil();  // made here over the registry as it is now
    registry_ = rt::attr(abi_, names().abi_map);
    load_tags(in);
    build_map(in, map);
  }

  bool row_usable(const Entry &e) override {
    return !objects_only_ && e.row >= 0 && usable_row(classes_.at(e.cls)) == e.row;
  }

 private:
  static py::tuple ops_tuple(Ops ops) {
    py::tuple t(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) t[i] = make_str(ops[i]);
    return t;
  }

  py::object abi_;
  py::object registry_;
  py::object foreign_;
  JumpTable &table_;
  bool objects_only_;
  std::vector<std::string> comment_, section_;
  SharedMap &shared_;
  ClassNumbers classes_;  // registered classes met, kept alive for the compile
  std::vector<py::object> objects_;
  bool read_done_ = false;
};

py::object compile(py::object abi, py::object program) {
  py::str head = header_text(abi);
  if (!PyUnicode_Check(program.ptr())) {
    PyObject *r = PyNumber_Add(head.ptr(), program.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    throw py::type_error("program must be str");
  }
  CompileInput in;
  py::object keep_head, keep_prog;
  in.header = utf8_view(head.ptr(), keep_head);
  in.program = utf8_view(program.ptr(), keep_prog);
  std::vector<std::string> comment = tags_of(abi, "comment_tag");
  std::vector<std::string> section = tags_of(abi, "section_tag");
  in.header_len = static_cast<std::int64_t>(py::len(rt::attr(abi, names().header_instructions)));

  py::object registry = rt::attr(abi, names().abi_map);
  py::object table_obj = rt::attr(abi, names().jump_symbol);
  JumpSymbols *js = jump_symbols_of(table_obj.ptr());
  JumpTable *table;
  py::object foreign;
  // A mapping of another type may read back other values than were written
  // (its own __getitem__ / __setitem__): every statement then goes through
  // instruction objects, whose resolvers read the mapping itself.
  bool objects_only = false;
  state().foreign_layout.clear();
  if (js) {
    js->overlay.clear();
    table = &js->table;
  } else {
    table_obj.attr("clear")();
    table = &state().foreign_layout;
    foreign = table_obj;
    objects_only = !PyDict_CheckExact(table_obj.ptr());
  }
  // the classes as they are now (a change since the last compile, by any
  // route, is seen by the types' version tags)
  classes_changed(registry.ptr());
  SharedMap shared(registry.ptr(), objects_only);
  CompileHost host(abi, registry, foreign, *table, objects_only, shared);
  in.comment_tags = views_of(comment);
  in.section_tags = views_of(section);
  MnemonicMap own_map;
  MnemonicMap &map = shared.ok() ? shared.map() : own_map;
  if (shared.ok())
    in.generic_lookup = shared.generic();
  else
    host.build_map(in, map);

  py::object words;
  try {
    asmb::compile(in, map, *table, host, [&words](std::string_view w) { words = py::bytes(w.data(), w.size()); });
  } catch (const AsmError &e) {
    if (!host.was_read_done()) host.copy_table();
    raise_asm(e);
  } catch (...) {  // the interpreter's errors, and word addresses beyond 64 bits
    if (!host.was_read_done()) host.copy_table();
    throw;
  }
  return words;
}

}  // namespace

namespace {

py::object compile_text(py::handle abi, py::handle program) {
  return compile(py::reinterpret_borrow<py::object>(abi), py::reinterpret_borrow<py::object>(program));
}
const rt::Signature kCompile{"compile", "$cls, program",
                             "The machine words of an assembly program (its header instructions first), as bytes."};
PyMethodDef kCompileDef = rt::method_def<compile_text, kCompile>();

}  // namespace

void add_compile_method(py::handle abi) { rt::add_classmethod(abi, &kCompileDef); }

}  // namespace velmora::bind::assembler
