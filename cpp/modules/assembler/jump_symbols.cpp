// The label and index table as a Python mapping: the core's table, plus a
// dict for entries that the core does not hold (keys that are not text,
// values that are not 64-bit integers).
#include "modules/assembler/loaded_classes.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::assembler {

namespace {

// Decides which store a value goes to: true means the core's table can hold it, and out is written
// only then. The exact type check sends bools and other int subclasses to the overlay, so they
// come back as the same objects and not as plain ints.
bool core_value(py::handle v, std::int64_t &out) {
  if (!PyLong_CheckExact(v.ptr())) return false;
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  // -1 is also a valid value, so it counts as a failure only with an error set. The error is
  // cleared because a value that does not fit is an ordinary answer here.
  if (overflow || (x == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  // The lowest 64-bit integer is kept out of the core as well and ends in the overlay.
  if (x == INT64_MIN) return false;
  out = x;
  return true;
}

// Looks in the overlay first, then in the core for text keys. An absent key gives a null object
// with no Python error set, so each caller chooses what absence means: get_item raises, contains
// says false, get returns the default.
py::object lookup(JumpSymbols &js, py::handle key) {
  PyObject *v = PyDict_GetItemWithError(js.overlay.ptr(), key.ptr());
  if (v) return py::reinterpret_borrow<py::object>(v);
  // A null from the dict means either absent or failed (an unhashable key, for example); only the
  // error indicator tells them apart.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (PyUnicode_Check(key.ptr())) {
    std::int64_t x;
    if (js.table.get(utf8(key.ptr()), x)) return py::int_(x);
  }
  return py::object();
}

// KeyError carrying the key itself, as a dict raises it.
[[noreturn]] void raise_key_error(py::handle key) {
  // The key is wrapped in a one-element tuple because PyErr_SetObject spreads a tuple value over
  // the exception's arguments: a key (1, 2) would otherwise give KeyError(1, 2).
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
}

// Core entries come first, then overlay entries. Keys, values, iteration, copies, comparison and
// popitem are built on this list, so they agree on the order.
py::list items_of(JumpSymbols &js) {
  py::list out;
  for (auto &kv : js.table.items()) out.append(py::make_tuple(make_str(kv.first), py::int_(kv.second)));
  for (auto kv : js.overlay) out.append(py::make_tuple(kv.first, kv.second));
  return out;
}

// The table of a LabelTable instance; TypeError when its __init__ has not run.
JumpSymbols &table_of(py::handle self) {
  // Subclass instances pass here, unlike in jump_symbols_of.
  if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject *>(state().jump_type))) {
    PyErr_Format(PyExc_TypeError, "descriptor requires a 'LabelTable' object but received a '%.200s'",
                 Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
  // The C++ table exists only once pybind11 has constructed the holder. An object made by
  // `__new__` alone, or by a subclass whose `__init__` skips the base's, has no table to point to,
  // so the slot must not be read before this test.
  if (!inst->simple_layout || !inst->simple_holder_constructed) {
    PyErr_Format(PyExc_TypeError, "%.200s object is not initialised (its __init__ has not run)",
                 Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  return *static_cast<JumpSymbols *>(inst->simple_value_holder[0]);
}

}  // namespace

JumpSymbols *jump_symbols_of(PyObject *obj) {
  // The type must match exactly. A subclass may override look-ups in Python, so it is treated as
  // any other mapping and not read behind its back. An instance whose `__init__` has not run still
  // raises from table_of.
  if (!obj || reinterpret_cast<PyObject *>(Py_TYPE(obj)) != state().jump_type) return nullptr;
  return &table_of(obj);
}

py::object new_jump_symbols() {
  return py::reinterpret_borrow<py::object>(state().jump_type)();
}

namespace {

py::object get_item(py::handle self, py::handle key) {
  JumpSymbols &js = table_of(self);
  py::object v = lookup(js, key);
  if (!v) raise_key_error(key);
  return v;
}
// A text key lives in one store at a time, and length and items_of rely on that. Setting "a" to 5
// removes it from the overlay and writes the core; setting it to "x" afterwards erases it from the
// core and writes the overlay.
void set_item(py::handle self, py::handle key, py::handle value) {
  JumpSymbols &js = table_of(self);
  std::int64_t x;
  if (PyUnicode_Check(key.ptr()) && core_value(value, x)) {
    // A key missing from the overlay is the usual case, so the KeyError is dropped.
    if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) < 0) PyErr_Clear();
    js.table.set(utf8(key.ptr()), x);
    return;
  }
  if (PyUnicode_Check(key.ptr())) js.table.erase(utf8(key.ptr()));
  js.overlay[key] = value;
}
void del_item(py::handle self, py::handle key) {
  JumpSymbols &js = table_of(self);
  if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) == 0) return;
  PyErr_Clear();
  if (PyUnicode_Check(key.ptr()) && js.table.erase(utf8(key.ptr()))) return;
  raise_key_error(key);
}
// Tests for a null object, not for truth: a key whose value is 0 or None is still contained.
bool contains(py::handle self, py::handle key) { return bool(lookup(table_of(self), key)); }
py::object length(py::handle self) {
  JumpSymbols &js = table_of(self);
  // The plain sum is right because no key is in both stores.
  return py::int_(js.table.size() + py::len(js.overlay));
}
py::list keys(py::handle self) {
  py::list out;
  for (py::handle kv : items_of(table_of(self))) out.append(kv[py::int_(0)]);
  return out;
}
// Iterates over a list made beforehand, so changing the table inside the loop does not disturb the
// iteration.
py::object iterate(py::handle self) { return py::iter(keys(self)); }
py::list values(py::handle self) {
  py::list out;
  for (py::handle kv : items_of(table_of(self))) out.append(kv[py::int_(1)]);
  return out;
}
py::list items(py::handle self) { return items_of(table_of(self)); }
py::object get(py::handle self, py::handle key, py::handle dflt) {
  py::object v = lookup(table_of(self), key);
  return v ? v : py::reinterpret_borrow<py::object>(dflt);
}
void clear(py::handle self) {
  JumpSymbols &js = table_of(self);
  js.table.clear();
  js.overlay.clear();
}
py::dict copy(py::handle self) { return py::dict(items_of(table_of(self))); }
py::object equals(py::handle self, py::handle other) {
  JumpSymbols &js = table_of(self);
  // NotImplemented lets Python try the other operand's comparison before it settles on unequal.
  if (!PyDict_Check(other.ptr()) && !jump_symbols_of(other.ptr()))
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  py::dict mine(items_of(js));
  py::dict theirs = jump_symbols_of(other.ptr()) ? py::dict(items_of(*jump_symbols_of(other.ptr())))
                                                 : py::dict(py::reinterpret_borrow<py::object>(other));
  // Both sides are compared as dicts, so the order of the entries and the store they sit in do not
  // matter.
  return py::bool_(mine.equal(theirs));
}
py::object represent(py::handle self) { return py::repr(py::dict(items_of(table_of(self)))); }
// the last entry, as a dict pops it
py::object pop_item(py::handle self) {
  JumpSymbols &js = table_of(self);
  py::list all = items_of(js);
  if (all.empty()) {
    PyErr_SetString(PyExc_KeyError, "popitem(): dictionary is empty");
    throw py::error_already_set();
  }
  py::object last = all[all.size() - 1];
  py::object key = last[py::int_(0)];
  // The last pair comes from the overlay unless that is empty. A failed delete therefore means a
  // core entry, whose key is text.
  if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) < 0) {
    PyErr_Clear();
    js.table.erase(utf8(key.ptr()));
  }
  return last;
}

// pybind11's constructor of the class (makes the C++ table and registers the
// instance), called by the bound __init__ below; kept for the process.
PyObject *&made_init() {
  // A raw pointer, so no destructor touches the interpreter when the process ends.
  static PyObject *f = nullptr;
  return f;
}

// A new table is empty; __init__ run again on a made table leaves it as it is.
void init_table(py::handle self) {
  auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
  if (inst->simple_layout && inst->simple_holder_constructed) return;
  if (!made_init()) rt::raise(PyExc_RuntimeError, "the label table's constructor is not bound");
  rt::steal(PyObject_CallOneArg(made_init(), self.ptr()));
}

const rt::Signature kTableInit{"__init__", "$self, /", "Make an empty table."};
const rt::Signature kGetItem{"__getitem__", "$self, key, /", "The value of key."};
const rt::Signature kSetItem{"__setitem__", "$self, key, value, /", "Set the value of key."};
const rt::Signature kDelItem{"__delitem__", "$self, key, /", "Remove key."};
const rt::Signature kContains{"__contains__", "$self, key, /", "Whether the table holds key."};
const rt::Signature kLen{"__len__", "$self, /", "The number of entries."};
const rt::Signature kIter{"__iter__", "$self, /", "Iterate over the keys."};
const rt::Signature kKeys{"keys", "$self, /", "The keys, labels first, as a list."};
const rt::Signature kValues{"values", "$self, /", "The values in the order of the keys, as a list."};
const rt::Signature kItems{"items", "$self, /", "The (key, value) pairs in order, as a list."};
const rt::Signature kGet{"get", "$self, /, key, default=None", "The value of key, or default."};
const rt::Signature kClear{"clear", "$self, /", "Remove every entry."};
const rt::Signature kCopy{"copy", "$self, /", "The entries as a new dict."};
const rt::Signature kEq{"__eq__", "$self, other, /", "Whether other holds the same entries."};
const rt::Signature kRepr{"__repr__", "$self, /", "The entries written as a dict."};
const rt::Signature kPopItem{"popitem", "$self, /", "Remove and return the last (key, value) pair."};

PyMethodDef kInitDef = rt::method_def<init_table, kTableInit>();
PyMethodDef kMethods[] = {
    rt::method_def<get_item, kGetItem>(),
    rt::method_def<set_item, kSetItem>(),
    rt::method_def<del_item, kDelItem>(),
    rt::method_def<contains, kContains>(),
    rt::method_def<length, kLen>(),
    rt::method_def<iterate, kIter>(),
    rt::method_def<keys, kKeys>(),
    rt::method_def<values, kValues>(),
    rt::method_def<items, kItems>(),
    rt::method_def<get, kGet>(),
    rt::method_def<clear, kClear>(),
    rt::method_def<copy, kCopy>(),
    rt::method_def<equals, kEq>(),
    rt::method_def<represent, kRepr>(),
    rt::method_def<pop_item, kPopItem>(),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_jump_symbols(py::module_ &m) {
  py::class_<JumpSymbols> cls(m, "LabelTable");
  cls.doc() = "label and index table of the assembler: keys to word addresses";
  cls.def(py::init<>());
  // Taken before add_init puts the module's own `__init__` in its place; init_table needs
  // pybind11's constructor to make the C++ table.
  made_init() = py::object(cls.attr("__init__")).release().ptr();
  // bound as every other callable: a call of the wrong shape is refused as a def refuses it
  rt::add_init(cls, &kInitDef);
  // Stops at the entry with a null name, which must stay last in kMethods.
  for (PyMethodDef *d = kMethods; d->ml_name; ++d) rt::add_method(cls, d);
  // Python drops the hash by itself only when `__eq__` is in the class body; here it is added
  // later, so the mutable table is made unhashable by hand.
  cls.attr("__hash__") = py::none();
  // table_of and jump_symbols_of compare against this type, so it must be set before a method of a
  // table is called.
  state().jump_type = cls.ptr();
  // the mutable-mapping methods written on top of the ones above, as a
  // registered MutableMapping is expected to have them
  py::object mutable_mapping = py::module_::import("collections.abc").attr("MutableMapping");
  // Registering makes isinstance succeed but supplies no methods, so they are copied. The marker
  // goes along because pop compares its default with it to tell a missing default from None.
  py::object mixins = mutable_mapping.attr("__dict__");
  for (const char *name : {"pop", "setdefault", "update", "_MutableMapping__marker"})
    cls.attr(name) = mixins[py::str(name)];
  mutable_mapping.attr("register")(cls);
}

}  // namespace velmora::bind::assembler
