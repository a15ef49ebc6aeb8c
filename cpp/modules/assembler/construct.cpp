// Construction of instruction objects: `__init__` of BaseAbi, the `_init`
// hooks of the built-in rows, and objects of built-in classes built without
// user code for the compile.
#include "modules/assembler/methods.h"

namespace velmora::bind::assembler {

using namespace asmb;


namespace {

// Positional operand names of an operand-binding hook written in Python, and
// how many of them have no default; false when they cannot be read.
bool python_hook_params(py::handle bound, std::vector<std::string> &names, std::size_t &required) {
  try {
    py::object sig = py::module_::import("inspect").attr("signature")(bound);
    py::object kind_po = py::module_::import("inspect").attr("Parameter").attr("POSITIONAL_ONLY");
    py::object kind_pk = py::module_::import("inspect").attr("Parameter").attr("POSITIONAL_OR_KEYWORD");
    py::object empty = py::module_::import("inspect").attr("Parameter").attr("empty");
    required = 0;
    for (py::handle p : sig.attr("parameters").attr("values")()) {
      py::object kind = p.attr("kind");
      if (!kind.equal(kind_po) && !kind.equal(kind_pk)) continue;
      names.push_back(py::str(p.attr("name")).cast<std::string>());
      if (py::object(p.attr("default")).is(empty)) ++required;
    }
    return true;
  } catch (py::error_already_set &) {
    return false;
  }
}

std::string count_detail(py::handle self, const std::vector<std::string> &names) {
  py::object mn = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))).attr("mnemonic");
  std::string s = " \n" + utf8(py::str(mn).ptr()) + " ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "[" + names[i] + "]";
  }
  return s;
}

}  // namespace

void base_init(py::handle self, py::tuple ops, py::dict kwargs) {
  State &st = state();
  for (auto [name, table] : {std::pair{"reg_symbol", st.reg_template}, std::pair{"event_symbol", st.event_template}}) {
    PyObject *copy = PyDict_Copy(table);
    if (!copy) throw py::error_already_set();
    self.attr(name) = py::reinterpret_steal<py::object>(copy);
  }
  self.attr("abi_param") = ops;
  PyObject *ln = PyDict_GetItemString(kwargs.ptr(), "line_num");
  self.attr("line_num") = ln ? py::reinterpret_borrow<py::object>(ln) : pyint(-1);
  py::object hook = self.attr("_init");
  PyObject *r = PyObject_Call(hook.ptr(), ops.ptr(), kwargs.ptr());
  if (r) {
    Py_DECREF(r);
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  py::error_already_set err;  // fetches the error
  std::vector<std::string> names;
  std::size_t required = 0;
  if (python_hook_params(hook, names, required) && ops.size() < required)
    raise_detail(self, count_detail(self, names));
  throw err;
}

namespace {

[[noreturn]] void raise_runtime_reraise() {
  PyErr_SetString(PyExc_RuntimeError, kNoActiveException);
  throw py::error_already_set();
}

}  // namespace

// `_init` of a built-in class: stores the operand texts under their names.
// Operands bind by position, then by keyword under their names, as they do
// for a hook written in Python (`super()._init(target=..., src=...)`).
void row_init(int row, py::handle self, py::tuple args, py::dict kwargs) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  const std::size_t given = args.size();
  if (r.init_kind == InitKind::fail_always) raise_runtime_reraise();
  std::vector<py::object> bound;
  bool missing = false;
  for (std::size_t k = 0; k < r.params.size(); ++k) {
    PyObject *kw = PyDict_GetItemString(kwargs.ptr(), r.params[k]);
    if (k < given) {
      if (kw) {
        PyErr_Format(PyExc_TypeError, "_init() got multiple values for argument '%s'", r.params[k]);
        throw py::error_already_set();
      }
      bound.push_back(args[k]);
    } else if (kw) {
      bound.push_back(py::reinterpret_borrow<py::object>(kw));
    } else {
      missing = true;
    }
  }
  if (missing) {
    std::vector<std::string> names(r.params.begin(), r.params.end());
    raise_detail(self, count_detail(self, names));
  }
  if (r.init_kind == InitKind::fail_with_operand) raise_runtime_reraise();
  for (std::size_t i = 0; i < r.stores.size(); ++i) {
    const std::size_t k = r.store_order.empty() ? i : r.store_order[i];
    if (k >= bound.size()) continue;
    py::object v = bound[k];
    if (r.upper[k]) v = v.attr("upper")();
    if (PyObject_SetAttrString(self.ptr(), attr_name(r.stores[k]), v.ptr()) < 0) throw py::error_already_set();
  }
  for (const Extra &x : r.extras)
    if (PyObject_SetAttrString(self.ptr(), attr_name(x.attr), make_str(x.text).ptr()) < 0)
      throw py::error_already_set();
}

namespace {

void set_plain(PyObject *obj, const char *name, PyObject *value) {
  py::str key(name);
  if (PyObject_GenericSetAttr(obj, key.ptr(), value) < 0) throw py::error_already_set();
}

}  // namespace

// What `cls(*ops, line_num=line_index)` makes while the class still has its
// built-in `__new__`, `__init__`, `_init` and `__setattr__` (the row was
// usable when its line was read): the same attributes in the same order.
py::object build_builtin(int row, PyObject *cls, Ops ops, std::int64_t line_index) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  py::tuple no_args(0);
  PyObject *made = PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject *>(cls), no_args.ptr(), nullptr);
  if (!made) throw py::error_already_set();
  py::object self = py::reinterpret_steal<py::object>(made);
  State &st = state();
  for (auto [name, table] : {std::pair{"reg_symbol", st.reg_template}, std::pair{"event_symbol", st.event_template}}) {
    PyObject *copy = PyDict_Copy(table);
    if (!copy) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(copy);
    set_plain(made, name, copy);
  }
  py::tuple texts(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) texts[i] = make_str(ops[i]);
  set_plain(made, "abi_param", texts.ptr());
  py::object line = pyint(line_index);
  set_plain(made, "line_num", line.ptr());
  if (r.init_row >= 0) {
    const Row &ir = rows()[static_cast<std::size_t>(r.init_row)];
    for (std::size_t i = 0; i < ir.stores.size(); ++i) {
      const std::size_t k = ir.store_order.empty() ? i : ir.store_order[i];
      if (k >= ops.size()) continue;
      py::object v = texts[k];
      if (ir.upper[k]) v = v.attr("upper")();
      set_plain(made, attr_name(ir.stores[k]), v.ptr());
    }
    for (const Extra &x : ir.extras) set_plain(made, attr_name(x.attr), make_str(x.text).ptr());
  }
  return self;
}

}  // namespace velmora::bind::assembler
