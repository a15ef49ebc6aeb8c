// Test hooks: C++ walks over IR lists as the passes do them (the timing
// rule's ordering and real-wait-time stages, category counts, every text).
#include "runtime/ir.h"
#include "runtime/ir_text.h"

#include <vector>

namespace velmora::bind::testhooks {

using namespace velmora::rt;
namespace py = pybind11;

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

py::object field(PyObject *o, PyObject *name) {
  if (IRBase *p = cpp(o)) return p->get(name);
  return op(PyObject_GetAttr(o, name));
}

py::object item(PyObject *list, Py_ssize_t i) {
  if (i >= PyList_GET_SIZE(list)) raise(PyExc_RuntimeError, "the IR list changed during the walk");
  return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i));
}

PyObject *sub_list(PyObject *owner) {
  static PyObject *const name = key("ir_sub");
  py::object sub = field(owner, name);
  if (!PyList_Check(sub.ptr())) throw py::type_error("ir_sub must be a list");
  return sub.release().ptr();  // the caller steals
}

// What an instruction leaves of the time of the one before it.
py::object cover(PyObject *y) { return (categories(y) & kOverlap) ? wait_time_of(y) : overhead_of(y); }

// Runs of two or more consecutive OverlapIR members closed by another
// instruction, each sorted by decreasing wait_time with the timing rule's
// selection sort (greater or equal moves forward).
void order_overlap_group(PyObject *l) {
  std::vector<Py_ssize_t> run;
  auto sort_run = [&]() {
    std::vector<py::object> waits;
    for (Py_ssize_t p : run) waits.push_back(wait_time_of(item(l, p).ptr()));
    std::size_t n = run.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t m = i;
      for (std::size_t j = i + 1; j < n; ++j) {
        int ge = PyObject_RichCompareBool(waits[j].ptr(), waits[m].ptr(), Py_GE);
        if (ge < 0) throw py::error_already_set();
        if (ge) m = j;
      }
      if (m != i) {
        py::object a = item(l, run[i]), b = item(l, run[m]);
        if (PyList_SetItem(l, run[i], b.release().ptr()) < 0 || PyList_SetItem(l, run[m], a.release().ptr()) < 0)
          throw py::error_already_set();
        std::swap(waits[i], waits[m]);
      }
    }
  };
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    if (categories(PyList_GET_ITEM(l, i)) & kOverlap) {
      run.push_back(i);
      continue;
    }
    if (run.size() > 1) sort_run();
    run.clear();
  }
}

// real_wait_time along one list: an instruction takes its value from its
// successor unless that successor is an UnfixIR or a PreIR; the last one gets
// its own wait_time (when it is not skipped); a single one always does.
void order_process(PyObject *l) {
  Py_ssize_t n = PyList_GET_SIZE(l);
  for (Py_ssize_t idx = 1; idx < n; ++idx) {
    py::object y = item(l, idx);
    if (categories(y.ptr()) & (kUnfix | kPre)) continue;
    if (idx == n - 1) set_real_wait_time(y.ptr(), wait_time_of(y.ptr()));
    py::object x = item(l, idx - 1);
    set_real_wait_time(x.ptr(), minus(wait_time_of(x.ptr()), cover(y.ptr())));
  }
  if (n == 1) {
    py::object only = item(l, 0);
    set_real_wait_time(only.ptr(), wait_time_of(only.ptr()));
  }
}

// The timing rule's ordering and real-wait-time stages over a grouped list,
// in place: overlap runs of every group sorted, real_wait_time set along the
// top level, inside every group, and on every group owner from the first
// instruction of its group. Returns the list. (The expansion into filler is
// not part of it.)
py::list scan(py::list items) {
  PyObject *l = items.ptr();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    py::object o = item(l, i);
    if (categories(o.ptr()) & kUnfix) {
      py::object sub = py::reinterpret_steal<py::object>(sub_list(o.ptr()));
      order_overlap_group(sub.ptr());
    }
  }
  order_process(l);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    py::object o = item(l, i);
    if (!(categories(o.ptr()) & kUnfix)) continue;
    py::object sub = py::reinterpret_steal<py::object>(sub_list(o.ptr()));
    order_process(sub.ptr());
    if (PyList_GET_SIZE(sub.ptr()) > 0) {
      py::object first = item(sub.ptr(), 0);
      set_real_wait_time(o.ptr(), minus(wait_time_of(o.ptr()), cover(first.ptr())));
    }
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
// str(o) it is: the text contract when the class keeps the module's __str__,
// the class's own __str__ otherwise; anything but a str is refused as str()
// refuses it.
py::list texts(py::list items) {
  PyObject *l = items.ptr();
  py::list out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {
    py::object o = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l, i));
    py::object text = keeps_module_str(Py_TYPE(o.ptr())) ? text_of(o.ptr()) : steal(PyObject_Str(o.ptr()));
    if (!PyUnicode_Check(text.ptr())) {
      PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
      throw py::error_already_set();
    }
    if (PyList_Append(out.ptr(), text.ptr()) < 0) throw py::error_already_set();
  }
  return out;
}

}  // namespace

void bind_ir_walks(py::module_ &m) {
  m.def("scan", &scan, py::arg("ir_list"),
        "the timing rule's overlap ordering and real_wait_time stages over a grouped IR list, in place");
  m.def("category_counts", &category_counts, py::arg("ir_list"), "category membership counts by the C++ bits");
  m.def("texts", &texts, py::arg("ir_list"), "the text of every IR object, made in C++");
}

}  // namespace velmora::bind::testhooks
