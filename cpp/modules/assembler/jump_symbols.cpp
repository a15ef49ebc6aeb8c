// The label and index table as a Python mapping: the core's table, plus a
// dict for entries that the core does not hold (keys that are not text,
// values that are not 64-bit integers).
#include "modules/assembler/state.h"

namespace velmora::bind::assembler {

namespace {

bool core_value(py::handle v, std::int64_t &out) {
  if (!PyLong_CheckExact(v.ptr())) return false;
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow || (x == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  if (x == INT64_MIN) return false;
  out = x;
  return true;
}

py::object lookup(JumpSymbols &js, py::handle key) {
  PyObject *v = PyDict_GetItemWithError(js.overlay.ptr(), key.ptr());
  if (v) return py::reinterpret_borrow<py::object>(v);
  if (PyErr_Occurred()) throw py::error_already_set();
  if (PyUnicode_Check(key.ptr())) {
    std::int64_t x;
    if (js.table.get(utf8(key.ptr()), x)) return py::int_(x);
  }
  return py::object();
}

// KeyError carrying the key itself, as a dict raises it.
[[noreturn]] void raise_key_error(py::handle key) {
  PyErr_SetObject(PyExc_KeyError, py::make_tuple(key).ptr());
  throw py::error_already_set();
}

py::list items_of(JumpSymbols &js) {
  py::list out;
  for (auto &kv : js.table.items()) out.append(py::make_tuple(make_str(kv.first), py::int_(kv.second)));
  for (auto kv : js.overlay) out.append(py::make_tuple(kv.first, kv.second));
  return out;
}

// The table of a LabelTable instance; TypeError when its __init__ has not run.
JumpSymbols &table_of(py::handle self) {
  if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject *>(state().jump_type))) {
    PyErr_Format(PyExc_TypeError, "descriptor requires a 'LabelTable' object but received a '%.200s'",
                 Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
  if (!inst->simple_layout || !inst->simple_holder_constructed) {
    PyErr_Format(PyExc_TypeError, "%.200s object is not initialised (its __init__ has not run)",
                 Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  return *static_cast<JumpSymbols *>(inst->simple_value_holder[0]);
}

}  // namespace

JumpSymbols *jump_symbols_of(PyObject *obj) {
  if (!obj || reinterpret_cast<PyObject *>(Py_TYPE(obj)) != state().jump_type) return nullptr;
  return &table_of(obj);
}

py::object new_jump_symbols() {
  return py::reinterpret_borrow<py::object>(state().jump_type)();
}

void bind_jump_symbols(py::module_ &m) {
  py::class_<JumpSymbols> cls(m, "LabelTable");
  cls.doc() = "label and index table of the assembler: keys to word addresses";
  cls.def(py::init<>());
  cls.def("__getitem__", [](py::handle self, py::object key) {
    JumpSymbols &js = table_of(self);
    py::object v = lookup(js, key);
    if (!v) raise_key_error(key);
    return v;
  });
  cls.def("__setitem__", [](py::handle self, py::object key, py::object value) {
    JumpSymbols &js = table_of(self);
    std::int64_t x;
    if (PyUnicode_Check(key.ptr()) && core_value(value, x)) {
      if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) < 0) PyErr_Clear();
      js.table.set(utf8(key.ptr()), x);
      return;
    }
    if (PyUnicode_Check(key.ptr())) js.table.erase(utf8(key.ptr()));
    js.overlay[key] = value;
  });
  cls.def("__delitem__", [](py::handle self, py::object key) {
    JumpSymbols &js = table_of(self);
    if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) == 0) return;
    PyErr_Clear();
    if (PyUnicode_Check(key.ptr()) && js.table.erase(utf8(key.ptr()))) return;
    raise_key_error(key);
  });
  cls.def("__contains__", [](py::handle self, py::object key) {
    JumpSymbols &js = table_of(self);
    return bool(lookup(js, key));
  });
  cls.def("__len__", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    return js.table.size() + py::len(js.overlay);
  });
  cls.def("__iter__", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    py::list keys;
    for (py::handle kv : items_of(js)) keys.append(kv[py::int_(0)]);
    return py::iter(keys);
  });
  cls.def("keys", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    py::list keys;
    for (py::handle kv : items_of(js)) keys.append(kv[py::int_(0)]);
    return keys;
  });
  cls.def("values", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    py::list vals;
    for (py::handle kv : items_of(js)) vals.append(kv[py::int_(1)]);
    return vals;
  });
  cls.def("items", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    return items_of(js);
  });
  cls.def("get", [](py::handle self, py::object key, py::object dflt) {
    JumpSymbols &js = table_of(self);
    py::object v = lookup(js, key);
    return v ? v : dflt;
  }, py::arg("key"), py::arg("default") = py::none());
  cls.def("clear", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    js.table.clear();
    js.overlay.clear();
  });
  cls.def("copy", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    return py::dict(items_of(js));
  });
  cls.def("__eq__", [](py::handle self, py::object other) -> py::object {
    JumpSymbols &js = table_of(self);
    if (!PyDict_Check(other.ptr()) && !jump_symbols_of(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    py::dict mine(items_of(js));
    py::dict theirs = jump_symbols_of(other.ptr()) ? py::dict(items_of(*jump_symbols_of(other.ptr()))) : py::dict(other);
    return py::bool_(mine.equal(theirs));
  });
  cls.def("__repr__", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    return py::repr(py::dict(items_of(js)));
  });
  cls.attr("__hash__") = py::none();
  state().jump_type = cls.ptr();
  // the mutable-mapping methods written on top of the ones above, as a
  // registered MutableMapping is expected to have them
  py::object mutable_mapping = py::module_::import("collections.abc").attr("MutableMapping");
  py::object mixins = mutable_mapping.attr("__dict__");
  for (const char *name : {"pop", "setdefault", "update", "_MutableMapping__marker"})
    cls.attr(name) = mixins[py::str(name)];
  // the last entry, as a dict pops it
  cls.def("popitem", [](py::handle self) {
    JumpSymbols &js = table_of(self);
    py::list items = items_of(js);
    if (items.empty()) {
      PyErr_SetString(PyExc_KeyError, "popitem(): dictionary is empty");
      throw py::error_already_set();
    }
    py::object last = items[items.size() - 1];
    py::object key = last[py::int_(0)];
    if (PyDict_DelItem(js.overlay.ptr(), key.ptr()) < 0) {
      PyErr_Clear();
      js.table.erase(utf8(key.ptr()));
    }
    return last;
  });
  mutable_mapping.attr("register")(cls);
}

}  // namespace velmora::bind::assembler
