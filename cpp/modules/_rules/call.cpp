// Argument reading and override tests shared by the rule methods.
#include "call.h"


namespace velmora::bind::rules {

const rt::Signature kOrderInsCall{"order_ins", kOrderInsParams, ""};

Own &own() {
  // Never deleted, so no destructor runs for it at process exit and the pointers it holds stay in
  // place.
  static Own *o = new Own();
  return *o;
}

OrderArgs read_order_args(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  rt::BoundArgs bound = kOrderInsCall.bind(args, nargs, kwnames);
  OrderArgs a;
  a.ir_list = bound.get(0);
  a.kwargs = bound.varkw();
  return a;
}

PyObject *read_one(const rt::Signature &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return s.bind(args, nargs, kwnames).get(0);
}

bool own_order_ins(PyObject *self, RuleId id) {
  return rt::finds_own(self, shared().s_order_ins, own().order_ins[id]);
}

void read_items(RulesHost &h, PyObject *seq, List &out) {
  if (PyList_Check(seq)) {
    h.read_list(seq, out, "ir_list");
    return;
  }
  // The tuple keeps the items of a one-shot iterable alive until the host has taken each one.
  // Items are appended, so whatever out already holds stays in front.
  py::object t = steal(PySequence_Tuple(seq));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(t.ptr()); ++i) out.push_back(h.hold(PyTuple_GET_ITEM(t.ptr(), i)));
}

void refuse_duplicate(const py::dict &kwargs, const char *name, bool given) {
  // A true given raises even when the keywords lack the name.
  if (given || PyDict_GetItemString(kwargs.ptr(), name)) {
    PyErr_Format(PyExc_TypeError, "order_ins() got multiple values for keyword argument '%s'", name);
    throw py::error_already_set();
  }
}

unsigned overridden_handlers(PyObject *self) {
  // Zero means no handler is overridden. Overriding handlers 0 and 3 gives 1 + 8 = 9.
  unsigned bits = 0;
  for (unsigned i = 0; i < 5; ++i)
    if (!rt::finds_own(self, shared().s_handlers[i], own().handlers[i])) bits |= 1u << i;
  return bits;
}

py::object call_order_ins(PyObject *self, PyObject *sub, const py::dict &kwargs) {
  // Looked up on the object itself, so an override in a subclass is what runs. An exception it
  // raises is passed on to the caller.
  py::object method = steal(PyObject_GetAttr(self, shared().s_order_ins));
  py::tuple args = py::make_tuple(py::handle(sub));
  return steal(PyObject_Call(method.ptr(), args.ptr(), kwargs.ptr()));
}

}  // namespace velmora::bind::rules
