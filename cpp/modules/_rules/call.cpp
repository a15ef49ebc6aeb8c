// Argument reading and override tests shared by the rule methods.
#include "call.h"

#include <cstring>

namespace velmora::bind::rules {

Own &own() {
  static Own *o = new Own();
  return *o;
}

PyObject *OrderArgs::get(const char *name, PyObject *dflt) const {
  PyObject *v = PyDict_GetItemString(kwargs.ptr(), name);  // exact str keys: no user code
  return v ? v : dflt;
}

OrderArgs read_order_args(const char *fname, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  OrderArgs a;
  if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 2 positional arguments but %zd were given", fname, nargs + 1);
    throw py::error_already_set();
  }
  if (nargs == 1) a.ir_list = args[0];
  Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nk; ++i) {
    PyObject *name = PyTuple_GET_ITEM(kwnames, i);
    PyObject *value = args[nargs + i];
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "ir_list") == 0) {
      if (a.ir_list) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'ir_list'", fname);
        throw py::error_already_set();
      }
      a.ir_list = value;
      continue;
    }
    check(PyDict_SetItem(a.kwargs.ptr(), name, value) == 0);
  }
  if (!a.ir_list) {
    PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'ir_list'", fname);
    throw py::error_already_set();
  }
  return a;
}

PyObject *read_one(const char *fname, const char *arg, PyObject *const *args, Py_ssize_t nargs,
                   PyObject *kwnames) {
  Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs == 1 && nk == 0) return args[0];
  if (nargs == 0 && nk == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), arg) == 0)
    return args[0];
  if (nargs + nk > 1 && nargs <= 1) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname,
                 PyTuple_GET_ITEM(kwnames, nk - 1));
  } else if (nargs > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes 2 positional arguments but %zd were given", fname, nargs + 1);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: '%s'", fname, arg);
  }
  throw py::error_already_set();
}

bool own_order_ins(PyObject *self, RuleId id) {
  return rt::finds_own(self, shared().s_order_ins, own().order_ins[id]);
}

void read_items(RulesHost &h, PyObject *seq, List &out) {
  if (PyList_Check(seq)) {
    h.read_list(seq, out, "ir_list");
    return;
  }
  py::object t = steal(PySequence_Tuple(seq));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(t.ptr()); ++i) out.push_back(h.hold(PyTuple_GET_ITEM(t.ptr(), i)));
}

void refuse_duplicate(const py::dict &kwargs, const char *name, bool given) {
  if (given || PyDict_GetItemString(kwargs.ptr(), name)) {
    PyErr_Format(PyExc_TypeError, "order_ins() got multiple values for keyword argument '%s'", name);
    throw py::error_already_set();
  }
}

py::object call_order_ins(PyObject *self, PyObject *sub, const py::dict &kwargs) {
  py::object method = steal(PyObject_GetAttr(self, shared().s_order_ins));
  py::tuple args = py::make_tuple(py::handle(sub));
  return steal(PyObject_Call(method.ptr(), args.ptr(), kwargs.ptr()));
}

}  // namespace velmora::bind::rules
