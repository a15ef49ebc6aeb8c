// The text of slice indexes for the sample view's refusals, and the module
// function _rebuild_slice_str.
#include "sample_view.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::simulator {

namespace {

void append_text(std::string &out, PyObject *v) {
  if (v == Py_None) return;  // the empty text for an absent part
  py::object s = steal(PyObject_Str(v));
  Py_ssize_t n;
  const char *c = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!c) throw_py();
  out.append(c, static_cast<std::size_t>(n));
}

void append_member(std::string &out, PyObject *member, bool lenient) {
  static PyObject *const k_start = rt::key("start"), *const k_stop = rt::key("stop"), *const k_step = rt::key("step");
  if (lenient && !PySlice_Check(member)) {
    append_text(out, member);
    return;
  }
  py::object keep = borrow(member);
  py::object start = rt::attr(member, k_start);
  py::object stop = rt::attr(member, k_stop);
  py::object step = rt::attr(member, k_step);
  std::string text;
  append_text(text, start.ptr());
  text += ':';
  append_text(text, stop.ptr());
  text += ':';
  append_text(text, step.ptr());
  if (!text.empty() && text.back() == ':') text.pop_back();
  out += text;
}

const rt::Signature kRebuild{"_rebuild_slice_str", "slices",
                             "The text of a tuple of slices as the sample view's messages write it: \"[0:10, ::2]\"."};

py::object rebuild_slice_str(py::handle slices) {
  if (!PyTuple_CheckExact(slices.ptr())) {
    PyErr_Format(PyExc_TypeError, "slices must be a tuple, not %.200s", Py_TYPE(slices.ptr())->tp_name);
    throw_py();
  }
  std::string s = render_slices(slices.ptr(), false);
  return steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

PyMethodDef rebuild_def = rt::function_def<rebuild_slice_str, kRebuild>();

}  // namespace

std::string render_slices(PyObject *tuple, bool lenient) {
  // a snapshot of the members: their str() may run Python code
  py::object items = steal(PySequence_Tuple(tuple));
  std::string out = "[";
  Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    append_member(out, PyTuple_GET_ITEM(items.ptr(), i), lenient);
  }
  out += ']';
  return out;
}

void bind_slice_text(py::module_ &m) {
  PyObject *f = PyCFunction_NewEx(&rebuild_def, nullptr, m.attr("__name__").ptr());
  if (!f) throw_py();
  m.attr("_rebuild_slice_str") = steal(f);
}

}  // namespace velmora::bind::simulator
