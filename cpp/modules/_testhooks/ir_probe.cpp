// Test hooks of what a pass reads of IR objects through the runtime, each one
// call of it: kind, category bits and exactness from the type cache, a field
// by the one field-read rule (runtime/ir/ir_read.h) then converted as a pass
// converts a number, a timing member by dispatch, and new objects from the
// factory (runtime/ir/ir_factory.h).
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

ir::Kind kind_named(const std::string &name) {
  ir::Kind k = ir::kind_of_name(name);
  if (k == ir::Kind::none) throw py::value_error("no IR class named " + name);
  return k;
}

std::string kind_text(PyObject *o) { return std::string(ir::kind_name(rt::kind_of(o))); }

py::object ir_probe(py::handle o) {
  return py::make_tuple(kind_text(o.ptr()), rt::categories(o.ptr()), rt::exact(o.ptr()));
}

py::object ir_kinds(py::handle seq) {
  py::object snap = rt::snapshot(seq);  // the items stay held while user code runs
  py::list out;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snap.ptr()); ++i) out.append(kind_text(PyTuple_GET_ITEM(snap.ptr(), i)));
  return out;
}

// A number as a float, through its __float__ (or __index__); a text is no number.
PyObject *as_float(PyObject *v) {
  if (PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v)) {
    PyErr_Format(PyExc_TypeError, "a %s is no number", Py_TYPE(v)->tp_name);
    return nullptr;
  }
  return PyNumber_Float(v);
}

// ("missing", None), or ("ok", the value converted by `Convert`).
template <PyObject *(*Convert)(PyObject *)>
py::object read_field(py::handle o, py::handle name) {
  PyObject *key = rt::key(name.cast<std::string>().c_str());  // interned, as the passes' names are
  py::object v = rt::find_field(o.ptr(), key);
  if (!v) return py::make_tuple("missing", py::none());
  return py::make_tuple("ok", rt::steal(Convert(v.ptr())));
}

py::object member(py::handle o, py::handle name) {
  const std::string n = name.cast<std::string>();
  if (n == "overhead") return rt::overhead_of(o.ptr());
  if (n == "wait_time") return rt::wait_time_of(o.ptr());
  if (n == "duration") return rt::duration_of(o.ptr());
  throw py::value_error("no member named " + n);
}

py::object make_ir(py::handle kind, py::handle line) {
  py::object o = rt::make_ir(kind_named(kind.cast<std::string>()));
  const std::int64_t at = line.cast<std::int64_t>();
  if (at != 0) rt::set_field(o.ptr(), rt::key("line"), rt::pyint(at).ptr());
  return o;
}

py::object make_delay(py::handle cycles, py::handle line) {
  return rt::make_delay(cycles.cast<std::int64_t>(), line.cast<std::int64_t>());
}

py::object make_jump(py::handle target, py::handle line) {
  return rt::make_jump(target.ptr(), line.cast<std::int64_t>());
}

py::object copy_ir(py::handle o) { return rt::copy_ir(o.ptr()); }

const rt::Signature kProbe{"ir_probe", "obj", "(kind name, category bits, exact) of an object, as a pass sees it"};
const rt::Signature kKinds{"ir_kinds", "seq", "the kind name of every item of a sequence, read from a snapshot"};
const rt::Signature kReadInt{"read_int_field", "obj, name",
                             "(\"ok\", int) of a field read by the passes' field reader, through __index__; "
                             "(\"missing\", None) when the object has no such field"};
const rt::Signature kReadDouble{"read_float_field", "obj, name",
                                "(\"ok\", float) of a field read by the passes' field reader, through __float__; "
                                "(\"missing\", None) when the object has no such field"};
const rt::Signature kMember{"member", "obj, name", "overhead, wait_time or duration of an object, by dispatch"};
const rt::Signature kMake{"make_ir", "kind, line=0", "a new object of the named IR class (no positional argument)"};
const rt::Signature kMakeDelay{"make_delay", "cycles, line=0", "a new IRDelay of the given cycles"};
const rt::Signature kMakeJump{"make_jump", "target, line=0", "a new IRJumpImmNormal to target"};
const rt::Signature kCopy{"copy_ir", "obj", "copy.copy of an object, as the rules copy a group owner"};

PyMethodDef kProbeDefs[] = {rt::function_def<ir_probe, kProbe>(),
                            rt::function_def<ir_kinds, kKinds>(),
                            rt::function_def<read_field<PyNumber_Index>, kReadInt>(),
                            rt::function_def<read_field<as_float>, kReadDouble>(),
                            rt::function_def<member, kMember>(),
                            rt::function_def<make_ir, kMake>(),
                            rt::function_def<make_delay, kMakeDelay>(),
                            rt::function_def<make_jump, kMakeJump>(),
                            rt::function_def<copy_ir, kCopy>(),
                            {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_ir_probe(py::module_ &m) {
  for (PyMethodDef *d = kProbeDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
