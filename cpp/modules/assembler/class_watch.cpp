// The watch on the built-in instruction classes. The core packs a statement
// of a built-in class only while the class still has its load-time
// constants and methods. A change is seen by the types' version tags (any
// change of a class or of one of its bases, through any route), then the
// watched attributes are compared with the load-time snapshot.
#include "modules/assembler/loaded_classes.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/dict_version.h"
#include "runtime/py/type_version.h"

namespace velmora::bind::assembler {

namespace {

const char *const kWatched[] = {"mnemonic",   "abi_count",    "bytes_fmt",      "op_id",          "op_code",
                                "loop_reg",   "long_id",      "_init",          "_raw",           "__init__",
                                "__bytes__",  "raw",          "get_reg_id",     "get_real_value", "get_cache_addr",
                                "get_abi_addr", "get_event_id", "__new__",        "__setattr__",
                                "__getattribute__", "__getattr__"};
// watched on the metaclass: how classes are called and read
const char *const kWatchedMeta[] = {"__call__", "__getattribute__", "__getattr__"};

struct Watch {
  // snapshot of each built-in class: (attribute name, value or null)
  std::vector<std::vector<std::pair<PyObject *, PyObject *>>> snapshot;
  std::vector<std::pair<PyObject *, PyObject *>> meta_snapshot;
  std::vector<char> row_valid;
  // version tags seen at the last check: the metaclass first, then the rows
  std::vector<unsigned> tags;
  PyObject *registry = nullptr;  // registry seen at the last check (identity only)
  unsigned long long registry_version = 0;
  unsigned long long rows_checked = 0;  // how many times the rows were compared again
};

Watch &watch() {
  static Watch *w = new Watch();
  return *w;
}

PyObject *lookup_attr(PyObject *obj, PyObject *name) {
  PyObject *v = PyObject_GetAttr(obj, name);
  if (!v) PyErr_Clear();
  return v;
}

bool same(PyObject *a, PyObject *b) {
  if (a == b) return true;
  if (!a || !b || Py_TYPE(a) != Py_TYPE(b)) return false;
  if (!PyLong_CheckExact(a) && !PyUnicode_CheckExact(a)) return false;
  int r = PyObject_RichCompareBool(a, b, Py_EQ);
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

unsigned version_of(PyObject *type) {
  PyTypeObject *t = reinterpret_cast<PyTypeObject *>(type);
  return rt::type_version(t);
}

// Has the interpreter give the type a version tag (it hands them out lazily,
// on the first cached look-up after a change).
void assign_version(PyObject *type) {
  (void)rt::assign_type_version(reinterpret_cast<PyTypeObject *>(type));
}

unsigned long long dict_version(PyObject *d) { return d && PyDict_CheckExact(d) ? rt::dict_version(d) : 0; }

void record_tags() {
  State &st = state();
  Watch &w = watch();
  w.tags.resize(st.row_class.size() + 1);
  assign_version(st.abi);
  w.tags[0] = version_of(st.abi);
  for (std::size_t r = 0; r < st.row_class.size(); ++r) {
    assign_version(st.row_class[r]);
    w.tags[r + 1] = version_of(st.row_class[r]);
  }
}

bool tags_unchanged() {
  State &st = state();
  Watch &w = watch();
  if (w.tags.size() != st.row_class.size() + 1) return false;
  if (w.tags[0] == 0 || version_of(st.abi) != w.tags[0]) return false;
  for (std::size_t r = 0; r < st.row_class.size(); ++r)
    if (w.tags[r + 1] == 0 || version_of(st.row_class[r]) != w.tags[r + 1]) return false;
  return true;
}

void validate_rows() {
  State &st = state();
  Watch &w = watch();
  bool meta_ok = true;
  for (auto &[name, value] : w.meta_snapshot) {
    PyObject *now = lookup_attr(st.abi, name);
    meta_ok = same(now, value);
    Py_XDECREF(now);
    if (!meta_ok) break;
  }
  for (std::size_t r = 0; r < st.row_class.size(); ++r) {
    bool ok = meta_ok;
    for (auto &[name, value] : w.snapshot[r]) {
      if (!ok) break;
      PyObject *now = lookup_attr(st.row_class[r], name);
      ok = same(now, value);
      Py_XDECREF(now);
    }
    w.row_valid[r] = ok;
  }
  ++w.rows_checked;  // counted when done: a compile started by code run above sees the rows as checked before
}

}  // namespace

void take_snapshot() {
  State &st = state();
  Watch &w = watch();
  w.snapshot.assign(st.row_class.size(), {});
  w.row_valid.assign(st.row_class.size(), 1);
  for (std::size_t r = 0; r < st.row_class.size(); ++r)
    for (const char *name : kWatched) {
      PyObject *key = PyUnicode_InternFromString(name);
      w.snapshot[r].emplace_back(key, lookup_attr(st.row_class[r], key));
    }
  for (const char *name : kWatchedMeta) {
    PyObject *key = PyUnicode_InternFromString(name);
    w.meta_snapshot.emplace_back(key, lookup_attr(st.abi, key));
  }
  record_tags();
}

bool classes_changed(PyObject *registry) {
  Watch &w = watch();
  const unsigned long long rv = dict_version(registry);
  bool registry_same = registry == w.registry && rv == w.registry_version && rv != 0;
  w.registry = registry;
  w.registry_version = rv;
  if (tags_unchanged()) return !registry_same;
  // the tags are recorded first: the attribute look-ups below may run code
  // of a changed class, and a change made by that code is seen next time
  record_tags();
  validate_rows();
  return true;
}

unsigned long long rows_checked() { return watch().rows_checked; }

int usable_row(PyObject *cls) {
  State &st = state();
  auto it = st.class_row.find(cls);
  if (it == st.class_row.end()) return -1;
  return watch().row_valid[static_cast<std::size_t>(it->second)] ? it->second : -1;
}

}  // namespace velmora::bind::assembler
