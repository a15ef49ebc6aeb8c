// New IR objects made from C++ (see ir_factory.h).
#include "runtime/ir/ir_factory.h"

#include "core/ir/filler_table.h"
#include "runtime/ir/ir_mechanism.h"

namespace velmora::rt {

using namespace mech;

namespace {

// Looks the kind up in the by_kind() table, whose entries stay null until the IR module binds the
// class. An out-of-range kind takes the same error path as an unbound one, so the table is never
// indexed past Kind::count.
const Registered &bound(Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  const Registered *r = i < static_cast<std::size_t>(Kind::count) ? by_kind()[i] : nullptr;
  if (!r) {
    PyErr_Format(PyExc_RuntimeError, "IR class %s is not loaded (import velmora.orvix._ir first)",
                 std::string(ir::kind_name(kind)).c_str());
    throw py::error_already_set();
  }
  return *r;
}

PyObject *empty_tuple() {
  static PyObject *t = PyTuple_New(0);  // kept for the life of the process
  if (!t) throw py::error_already_set();
  return t;
}

// Goes through set_field, so a class that defines its own `line` attribute still has its setter
// run.
void set_line(PyObject *o, std::int64_t line) {
  if (line == 0) return;  // the constructor's own value
  static PyObject *const name = key("line");
  py::object v = pyint(line);
  set_field(o, name, v.ptr());
}

}  // namespace

py::object make_ir(Kind kind, PyObject *args, PyObject *kwargs) {
  const Registered &r = bound(kind);
  PyTypeObject *t = r.type;
  // Both tp_init and PyObject_Call need a real tuple, so null cannot be passed on.
  if (!args) args = empty_tuple();
  if (t->tp_init != r.init || t->tp_new != r.new_) {
    // Patched at run time: made as Python would make it.
    return steal(PyObject_Call(reinterpret_cast<PyObject *>(t), args, kwargs));
  }
  // __new__ gets no arguments; args and kwargs reach only __init__ below.
  py::object o = steal(t->tp_new(t, empty_tuple(), nullptr));
  // The recorded init slot may only run on an object of exactly this class, so the type is checked
  // before tp_init.
  if (Py_TYPE(o.ptr()) != t) raise(PyExc_TypeError, "IR class __new__ returned an object of another class");
  if (t->tp_init(o.ptr(), args, kwargs) < 0) throw py::error_already_set();
  return o;
}

py::object make_delay(std::int64_t cycles, std::int64_t line) {
  // The width as the filler table says, so the delay's wait_time is `cycles`.
  py::object width = pyfloat(ir::delay_width(cycles));
  // The tuple takes its own reference to width, and make_ir only borrows the tuple.
  py::object args = steal(PyTuple_Pack(1, width.ptr()));
  py::object o = make_ir(ir::filler(ir::Filler::delay).kind, args.ptr());
  set_line(o.ptr(), line);
  return o;
}

py::object make_jump(PyObject *target, std::int64_t line) {
  py::object args = steal(PyTuple_Pack(1, target));
  py::object o = make_ir(ir::filler(ir::Filler::jump).kind, args.ptr());
  set_line(o.ptr(), line);
  return o;
}

py::object copy_ir(PyObject *o) {
  static PyObject *const dunder_copy = key("__copy__");
  PyTypeObject *t = Py_TYPE(o);
  // The look-up is on the type, as copy.copy does it, so a `__copy__` set on the instance is
  // ignored. A subclass that overrides the method fails the test and goes to copy.copy.
  if (our_method(class_finds(t, dunder_copy), m_copy)) return steal(m_copy(o, nullptr));
  static PyObject *copy_fn = [] {
    PyObject *mod = PyImport_ImportModule("copy");
    PyObject *f = mod ? PyObject_GetAttrString(mod, "copy") : nullptr;
    Py_XDECREF(mod);
    return f;  // kept
  }();
  if (!copy_fn) throw py::error_already_set();
  return steal(PyObject_CallOneArg(copy_fn, o));
}

}  // namespace velmora::rt
