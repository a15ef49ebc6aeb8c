// The methods that the module installs on BaseAbi and on each built-in row
// once the class exists: C functions as method descriptors, so they bind and
// read as methods of a class statement (`BaseAbi.get_reg_id`, with the
// signature of their docstrings). A row's own `_init` and `_raw` learn their
// row from the class that defines them.
#include "modules/assembler/methods.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::assembler {

using namespace asmb;

namespace {

int row_of(PyTypeObject *cls) {
  const auto &map = state().class_row;
  auto it = map.find(reinterpret_cast<PyObject *>(cls));
  if (it == map.end()) throw std::logic_error("a row method outside its row's class");
  return it->second;
}

const rt::Signature kInitSig{"__init__", "$self, /, *abi_param, line_num=-1, **kwargs",
                             "An instruction of operand texts abi_param at line line_num; _init reads the operands."};
const rt::Signature kNoInit{"_init", "$self, /, *args, **kwargs",
                            "Read the operands into fields (nothing to read here)."};
const rt::Signature kFieldIter{"__iter__", "$self, /", "Iterate over the field list raw."};
const rt::Signature kWords{"__bytes__", "$self, /", "The instruction's machine words."};
const rt::Signature kWordCount{"__len__", "$self, /", "The number of machine words (abi_count)."};
const rt::Signature kNoRaw{"_raw", "$self, /", "The field list of the words (empty here)."};
const rt::Signature kRegTag{"get_reg_id", "$self, /, reg_tag", "The number of a register name such as \"r3\"."};
const rt::Signature kValueTag{"get_real_value", "$self, /, value_tag", "The number of an immediate operand text."};
const rt::Signature kCacheTag{"get_cache_addr", "$self, /, addr_tag", "The number of a cache address operand text."};
const rt::Signature kAddrTag{"get_abi_addr", "$self, /, addr_tag",
                             "The word address of a label or \"$n\" index operand."};
const rt::Signature kEventTag{"get_event_id", "$self, /, event_syx", "The event mask of an event operand text."};
const rt::Signature kRowInit{"_init", "$self, /, *args, **kwargs", "Read the operand texts into the row's fields."};
const rt::Signature kRowRaw{"_raw", "$self, /", "The field list of the row's words."};

// The operands of a call as the construction code takes them: the extra
// positional arguments, and every keyword argument in the caller's order
// (`line_num` included, which the `_init` hook receives too).
void init_object(py::handle self, const rt::BoundArgs &a) { base_init(self, a.varargs(), a.all_keywords()); }
void no_init(py::handle, const rt::BoundArgs &) {}
py::object iterate_fields(py::handle self) { return py::iter(rt::attr(self, names().raw)); }
py::object bytes_of(py::handle self) { return base_bytes(py::reinterpret_borrow<py::object>(self)); }
py::object word_count(py::handle self) { return rt::attr(self, names().abi_count); }
py::object no_raw(py::handle) { return py::list(); }
PyObject *raw_fn(PyObject *, PyObject *self) {
  return rt::guarded([&] { return rt::attr(self, names().private_raw)().release().ptr(); });
}

// A row's own `_init` and `_raw` learn their row from the class that
// defines them (METH_METHOD).
PyObject *row_init_fn(PyObject *self, PyTypeObject *cls, PyObject *const *args, Py_ssize_t nargs,
                      PyObject *kwnames) {
  return rt::guarded([&]() -> PyObject * {
    rt::BoundArgs a = kRowInit.bind(args, nargs, kwnames);
    row_init(row_of(cls), self, a.varargs(), a.varkw());
    Py_RETURN_NONE;
  });
}
PyObject *row_raw_fn(PyObject *self, PyTypeObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return rt::guarded([&] {
    kRowRaw.bind(args, nargs, kwnames);
    return row_raw(row_of(cls), py::reinterpret_borrow<py::object>(self)).release().ptr();
  });
}

// The operand resolvers: self and one operand text.
template <py::object (*F)(py::object, py::object)>
py::object resolver(py::handle self, py::handle tag) {
  return F(py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(tag));
}

PyMethodDef kInit = rt::method_def<init_object, kInitSig>();
PyMethodDef kBaseMethods[] = {rt::method_def<no_init, kNoInit>(),
                              rt::method_def<iterate_fields, kFieldIter>(),
                              rt::method_def<bytes_of, kWords>(),
                              rt::method_def<word_count, kWordCount>(),
                              rt::method_def<no_raw, kNoRaw>(),
                              rt::method_def<resolver<get_reg_id>, kRegTag>(),
                              rt::method_def<resolver<get_real_value>, kValueTag>(),
                              rt::method_def<resolver<get_cache_addr>, kCacheTag>(),
                              rt::method_def<resolver<get_abi_addr>, kAddrTag>(),
                              rt::method_def<resolver<get_event_id>, kEventTag>(),
                              {nullptr, nullptr, 0, nullptr}};
PyMethodDef kRaw = {"raw", VELMORA_FN(raw_fn), METH_O, nullptr};
PyMethodDef kRowInitDef = kRowInit.def(VELMORA_FN(row_init_fn), METH_METHOD | METH_FASTCALL | METH_KEYWORDS);
PyMethodDef kRowRawDef = kRowRaw.def(VELMORA_FN(row_raw_fn), METH_METHOD | METH_FASTCALL | METH_KEYWORDS);

}  // namespace

void add_base_methods(py::handle cls) {
  rt::add_init(cls, &kInit);
  for (PyMethodDef *d = kBaseMethods; d->ml_name; ++d) rt::add_method(cls, d);
  rt::add_property(cls, &kRaw, "The field list of the instruction's words (what _raw() returns).",
                   cls.attr("__module__"));
}

void add_row_methods(py::handle cls, int row) {
  const Row &r = rows()[static_cast<std::size_t>(row)];
  if (r.own_init) rt::add_method(cls, &kRowInitDef);
  if (r.own_raw && r.kind != Kind::base) rt::add_method(cls, &kRowRawDef);
}

}  // namespace velmora::bind::assembler
