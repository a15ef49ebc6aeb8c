// The Assembler's named operations are called through the object, so that a
// subclass's override (or one set on the class or the instance at run time)
// takes part; the C++ body runs directly only when the member found is the
// class's own.
#include "cmdq.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::cmdforge {

namespace {

struct OwnOp {
  PyObject *name = nullptr;
  PyObject *member = nullptr;  // strong reference: its address is compared
};

OwnOp g_ops[OP_COUNT];

}  // namespace

void register_own_op(Op op, PyObject *name, PyObject *member) { g_ops[op] = {name, member}; }

bool own_op(PyObject *self, Op op) {
  const OwnOp &o = g_ops[op];
  if (!o.member) return false;
  // a property: the instance cannot shadow it
  if (op == OP_GENERATE_TAG) return rt::finds_own_property(self, o.name, o.member);
  // a method: an attribute of the same name on the instance wins
  return rt::finds_own(self, o.name, o.member);
}

py::object call_op(PyObject *self, Op op, std::initializer_list<PyObject *> args) {
  PyObject *argv[6];
  argv[0] = self;
  std::size_t n = 1;
  for (PyObject *a : args) argv[n++] = a;
  return steal(PyObject_VectorcallMethod(g_ops[op].name, argv, n, nullptr));
}

py::object tag_for(PyObject *self) {
  if (!self || own_op(self, OP_GENERATE_TAG)) return fresh_tag();
  return rt::attr(self, g_ops[OP_GENERATE_TAG].name);
}

py::object unpack(PyObject *result, Py_ssize_t n) {
  py::object it = steal(PyObject_GetIter(result));
  py::object out = steal(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *v = PyIter_Next(it.ptr());
    if (!v) {
      if (PyErr_Occurred()) throw py::error_already_set();
      raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                  std::to_string(i) + ")");
    }
    PyTuple_SET_ITEM(out.ptr(), i, v);
  }
  PyObject *extra = PyIter_Next(it.ptr());
  if (extra) {
    Py_DECREF(extra);
    raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return out;
}

}  // namespace velmora::bind::cmdforge
