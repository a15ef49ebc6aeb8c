// Private hooks of the module for tests and benchmarks (not exported):
// C++ walks over IR lists as the passes do them.
#include "bind.h"
#include "text.h"

namespace velmora::ir {

namespace {

// a - b for the cycle counts: int64 when both are plain ints that fit, the
// interpreter's subtraction otherwise.
py::object minus(py::handle a, py::handle b) {
  PyObject *x = a.ptr(), *y = b.ptr();
  if (PyLong_CheckExact(x) && PyLong_CheckExact(y)) {
    int o1 = 0, o2 = 0;
    long long i = PyLong_AsLongLongAndOverflow(x, &o1), j = PyLong_AsLongLongAndOverflow(y, &o2);
    long long r;
    if (!o1 && !o2 && !__builtin_sub_overflow(i, j, &r)) return pyint(r);
    PyErr_Clear();
  }
  return sub(a, b);
}

void set_real_wait_time(PyObject *o, py::handle v) {
  static PyObject *const name = key("real_wait_time");
  if (IRBase *p = cpp(o)) return p->set(name, v);
  if (PyObject_SetAttr(o, name, v.ptr()) < 0) throw py::error_already_set();
}

// The timing step's per-object work over one list: for X followed by Y,
// X.real_wait_time = X.wait_time - (Y.wait_time if Y is an OverlapIR else
// Y.overhead); the last item gets its own wait_time. Returns the list.
py::list scan(py::list items) {
  PyObject *l = items.ptr();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i)
    if (!(categories(PyList_GET_ITEM(l, i)) & kIR)) throw py::type_error("_scan takes a list of IR objects");
  // Python code run by a subclass's property may change the list: re-read
  // its size and hold the items while working on them.
  for (Py_ssize_t i = 1; i <= PyList_GET_SIZE(l); ++i) {
    py::object x = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l, i - 1));
    py::object wx = wait_time_of(x.ptr());
    if (i >= PyList_GET_SIZE(l)) {
      set_real_wait_time(x.ptr(), wx);
      break;
    }
    py::object y = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l, i));
    py::object cover = (categories(y.ptr()) & kOverlap) ? wait_time_of(y.ptr()) : overhead_of(y.ptr());
    set_real_wait_time(x.ptr(), minus(wx, cover));
  }
  return items;
}

// Members of each category in a list, by the category bits alone: counts of
// PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, HalfPreIR, FakeIR,
// SimulationIR, ReconstitutionIR, JumpImmIR, and of non-IR items.
py::list category_counts(py::list items) {
  long long counts[11] = {};
  Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::uint32_t c = categories(PyList_GET_ITEM(items.ptr(), i));
    if (!(c & kIR)) ++counts[10];
    for (int b = 0; b < 10; ++b) counts[b] += (c >> b) & 1u;
  }
  py::list out;
  for (long long v : counts) out.append(pyint(v));
  return out;
}

// The text of every object, as a translator makes a program: a list of str.
py::list texts(py::list items) {
  PyObject *l = items.ptr();
  py::list out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    py::object o = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l, i));
    if (PyList_Append(out.ptr(), text_of(o.ptr()).ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

}  // namespace

void bind_private_hooks(py::module_ &m) {
  m.def("_scan", &scan, py::arg("ir_list"), "timing-step walk over a list of IR objects (sets real_wait_time)");
  m.def("_category_counts", &category_counts, py::arg("ir_list"), "category membership counts by the C++ bits");
  m.def("_texts", &texts, py::arg("ir_list"), "the text of every IR object, made in C++");
}

}  // namespace velmora::ir
