// The methods that the module installs on BaseAbi and on each built-in row
// once the class exists: C functions as method descriptors, so they bind and
// read as methods of a class statement (`BaseAbi.get_reg_id`, with the
// signature of their docstrings). A row's own `_init` and `_raw` learn their
// row from the class that defines them.
#include "modules/assembler/methods.h"
#include "runtime/pymethod.h"

namespace velmora::bind::assembler {

using namespace asmb;

namespace {

template <class F>
PyObject *run(F &&f) {
  return rt::guarded([&]() -> PyObject * { return f(); });
}

// (self, *args) as one tuple, as the construction code takes its arguments.
py::args with_self(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
  PyObject *t = PyTuple_New(nargs + 1);
  if (!t) throw py::error_already_set();
  py::args all = py::reinterpret_steal<py::args>(t);
  PyTuple_SET_ITEM(t, 0, Py_NewRef(self));
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(t, i + 1, Py_NewRef(args[i]));
  return all;
}

py::kwargs keywords(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  py::kwargs kw;
  const Py_ssize_t n = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < n; ++k)
    if (PyDict_SetItem(kw.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) throw py::error_already_set();
  return kw;
}

int row_of(PyTypeObject *cls) {
  const auto &map = state().class_row;
  auto it = map.find(reinterpret_cast<PyObject *>(cls));
  if (it == map.end()) throw std::logic_error("a row method outside its row's class");
  return it->second;
}

PyObject *init_fn(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return run([&]() -> PyObject * {
    base_init(with_self(self, args, nargs), keywords(args, nargs, kwnames));
    Py_RETURN_NONE;
  });
}
PyObject *no_init(PyObject *, PyObject *const *, Py_ssize_t, PyObject *) { Py_RETURN_NONE; }
PyObject *iter_fn(PyObject *self, PyObject *) {
  return run([&] { return py::iter(attr_of(self, "raw")).release().ptr(); });
}
PyObject *bytes_fn(PyObject *self, PyObject *) {
  return run([&] { return base_bytes(py::reinterpret_borrow<py::object>(self)).release().ptr(); });
}
PyObject *len_fn(PyObject *self, PyObject *) {
  return run([&] { return attr_of(self, "abi_count").release().ptr(); });
}
PyObject *raw_fn(PyObject *, PyObject *self) {
  return run([&] { return attr_of(self, "_raw")().release().ptr(); });
}
PyObject *no_raw(PyObject *, PyObject *) { return PyList_New(0); }

PyObject *row_init_fn(PyObject *self, PyTypeObject *cls, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) {
  return run([&]() -> PyObject * {
    row_init(row_of(cls), with_self(self, args, nargs), keywords(args, nargs, kwnames));
    Py_RETURN_NONE;
  });
}
PyObject *row_raw_fn(PyObject *self, PyTypeObject *cls, PyObject *const *, Py_ssize_t nargs, PyObject *kwnames) {
  return run([&] {
    if (nargs != 0 || (kwnames && PyTuple_GET_SIZE(kwnames) != 0))
      throw py::type_error("_raw() takes no arguments");
    return row_raw(row_of(cls), py::reinterpret_borrow<py::object>(self)).release().ptr();
  });
}

// The operand resolvers: self and one operand text.
template <py::object (*F)(py::object, py::object)>
py::object resolver(py::handle self, py::handle tag) {
  return F(py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(tag));
}
constexpr rt::Params<1> kRegTag{"get_reg_id", {"reg_tag"}};
constexpr rt::Params<1> kValueTag{"get_real_value", {"value_tag"}};
constexpr rt::Params<1> kCacheTag{"get_cache_addr", {"addr_tag"}};
constexpr rt::Params<1> kAddrTag{"get_abi_addr", {"addr_tag"}};
constexpr rt::Params<1> kEventTag{"get_event_id", {"event_syx"}};

#define C(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
#define RESOLVER(f, p) VELMORA_FN((rt::method_fn<resolver<f>, p>)), VELMORA_FASTCALL
PyMethodDef kInit = {"__init__", C(init_fn), VELMORA_FASTCALL,
                     "__init__($self, /, *abi_param, line_num=-1, **kwargs)\n--\n\n"
                     "An instruction of operand texts abi_param at line line_num; _init reads the operands."};
PyMethodDef kBaseMethods[] = {
    {"_init", C(no_init), VELMORA_FASTCALL,
     "_init($self, /, *args, **kwargs)\n--\n\nRead the operands into fields (nothing to read here)."},
    {"__iter__", C(iter_fn), METH_NOARGS, "__iter__($self, /)\n--\n\nIterate over the field list raw."},
    {"__bytes__", C(bytes_fn), METH_NOARGS, "__bytes__($self, /)\n--\n\nThe instruction's machine words."},
    {"__len__", C(len_fn), METH_NOARGS, "__len__($self, /)\n--\n\nThe number of machine words (abi_count)."},
    {"_raw", C(no_raw), METH_NOARGS, "_raw($self, /)\n--\n\nThe field list of the words (empty here)."},
    {"get_reg_id", RESOLVER(get_reg_id, kRegTag),
     "get_reg_id($self, /, reg_tag)\n--\n\nThe number of a register name such as \"r3\"."},
    {"get_real_value", RESOLVER(get_real_value, kValueTag),
     "get_real_value($self, /, value_tag)\n--\n\nThe number of an immediate operand text."},
    {"get_cache_addr", RESOLVER(get_cache_addr, kCacheTag),
     "get_cache_addr($self, /, addr_tag)\n--\n\nThe number of a cache address operand text."},
    {"get_abi_addr", RESOLVER(get_abi_addr, kAddrTag),
     "get_abi_addr($self, /, addr_tag)\n--\n\nThe word address of a label or \"$n\" index operand."},
    {"get_event_id", RESOLVER(get_event_id, kEventTag),
     "get_event_id($self, /, event_syx)\n--\n\nThe event mask of an event operand text."},
    {nullptr, nullptr, 0, nullptr}};
PyMethodDef kRaw = {"raw", C(raw_fn), METH_O, nullptr};
PyMethodDef kRowInit = {"_init", C(row_init_fn), METH_METHOD | METH_FASTCALL | METH_KEYWORDS,
                        "_init($self, /, *args, **kwargs)\n--\n\nRead the operand texts into the row's fields."};
PyMethodDef kRowRaw = {"_raw", C(row_raw_fn), METH_METHOD | METH_FASTCALL | METH_KEYWORDS,
                       "_raw($self, /)\n--\n\nThe field list of the row's words."};
#undef RESOLVER
#undef C

}  // namespace

void add_base_methods(py::handle cls) {
  rt::add_init(cls, &kInit);
  for (PyMethodDef *d = kBaseMethods; d->ml_name; ++d) rt::add_method(cls, d);
  rt::add_property(cls, &kRaw, "The field list of the instruction's words (what _raw() returns).",
                   cls.attr("__module__"));
}

void add_row_methods(py::handle cls, int row) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  if (r.own_init) rt::add_method(cls, &kRowInit);
  if (r.own_raw && r.kind != Kind::base) rt::add_method(cls, &kRowRaw);
}

}  // namespace velmora::bind::assembler
