// The text of slice indexes for the sample view's refusals, and the module
// function _rebuild_slice_str.
#include <vector>

#include "core/simulator/sample_request.h"
#include "sample_view.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::simulator {

namespace {

// The text of a slice part: empty for None, str() otherwise.
std::string part_text(PyObject *v) {
  std::string out;
  if (v != Py_None) rt::append_str(out, v);
  return out;
}

std::string member_text(PyObject *member, bool lenient) {
  static PyObject *const k_start = rt::key("start"), *const k_stop = rt::key("stop"), *const k_step = rt::key("step");
  if (lenient && !PySlice_Check(member)) return part_text(member);
  py::object keep = borrow(member);
  py::object start = rt::attr(member, k_start);
  py::object stop = rt::attr(member, k_stop);
  py::object step = rt::attr(member, k_step);
  // Named locals fix the order of the str() calls as start, stop, step; written as arguments of
  // one call, they could run in any order. For slice(0, 10) the three texts are "0", "10" and an
  // empty one, as its step is None.
  std::string a = part_text(start.ptr());
  std::string b = part_text(stop.ptr());
  return sim::slice_text(a, b, part_text(step.ptr()));
}

const rt::Signature kRebuild{"_rebuild_slice_str", "slices",
                             "The text of a tuple of slices as the sample view's messages write it: \"[0:10, ::2]\"."};

py::object rebuild_slice_str(py::handle slices) {
  // The exact type is required: a tuple subclass is refused too.
  if (!PyTuple_CheckExact(slices.ptr())) {
    PyErr_Format(PyExc_TypeError, "slices must be a tuple, not %.200s", Py_TYPE(slices.ptr())->tp_name);
    throw_py();
  }
  std::string s = render_slices(slices.ptr(), false);
  return steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Must have static storage, because the function object made in bind_slice_text keeps a pointer to
// it.
PyMethodDef rebuild_def = rt::function_def<rebuild_slice_str, kRebuild>();

}  // namespace

std::string render_slices(PyObject *tuple, bool lenient) {
  // a snapshot of the members: their str() may run Python code
  py::object items = steal(PySequence_Tuple(tuple));
  std::vector<std::string> members;
  // The items tuple owns its members throughout the loop, so code run by one member's str() cannot
  // free the ones still to come.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
    members.push_back(member_text(PyTuple_GET_ITEM(items.ptr(), i), lenient));
  return sim::index_text(members);
}

void bind_slice_text(py::module_ &m) {
  // The null is the function's self; the module's name passed last becomes its __module__.
  PyObject *f = PyCFunction_NewEx(&rebuild_def, nullptr, m.attr("__name__").ptr());
  if (!f) throw_py();
  m.attr("_rebuild_slice_str") = steal(f);
}

}  // namespace velmora::bind::simulator
