// The capture queries: what the tallies of an AD channel say about the
// captures of the list linked last in its group.
#include "cmdq.h"

namespace velmora::bind::cmdforge {

namespace {

// Answers width and count questions about one AD channel from two tables kept on the Assembler,
// and writes to neither. Every query starts in this helper, which reads the named table and picks
// the channel's entry. Widths are nested, one inner list per segment, while counts form a flat
// list. Entries that are walked are first copied to a tuple, so additions or comparisons that run
// Python code cannot shift the items under the loop.
py::object tally(PyObject *self, PyObject *name, PyObject *probe_ch) {
  py::object f = rt::attr(self, name);
  return item(f.ptr(), probe_ch);
}

}  // namespace

py::object probe_points(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::object total = pyint(0);
  py::object segs = rt::snapshot(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = rt::snapshot(PyTuple_GET_ITEM(segs.ptr(), i));
    // Each segment is summed on its own before it joins the total, so float rounding follows that
    // grouping: [[a, b], [c]] is added as (a + b) + c.
    py::object seg_sum = pyint(0);
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j)
      seg_sum = steal(PyNumber_Add(seg_sum.ptr(), PyTuple_GET_ITEM(seg_items.ptr(), j)));
    total = steal(PyNumber_Add(total.ptr(), seg_sum.ptr()));
  }
  return total;
}

py::object longest_points(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::object best;
  py::object segs = rt::snapshot(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = rt::snapshot(PyTuple_GET_ITEM(segs.ptr(), i));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j) {
      PyObject *w = PyTuple_GET_ITEM(seg_items.ptr(), j);
      // The first width is taken without a comparison, so a stored width is returned whenever
      // there is one, even a negative one.
      if (!best) {
        best = py::reinterpret_borrow<py::object>(w);
        continue;
      }
      int gt = PyObject_RichCompareBool(w, best.ptr(), Py_GT);
      if (gt < 0) throw py::error_already_set();
      // Strictly greater, so the earliest of equal widths is kept: [[2, 5], [5]] returns the 5 of
      // the first segment.
      if (gt) best = py::reinterpret_borrow<py::object>(w);
    }
  }
  if (!best) return pyint(0);
  return best;
}

py::object probe_count(py::handle self, py::handle ch) {
  py::object counts = tally(self.ptr(), N().capture_count, ch.ptr());
  py::object total = pyint(0);
  py::object items = rt::snapshot(counts.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
    total = steal(PyNumber_Add(total.ptr(), PyTuple_GET_ITEM(items.ptr(), i)));
  return total;
}

py::list probe_list(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::list out;
  py::object segs = rt::snapshot(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = rt::snapshot(PyTuple_GET_ITEM(segs.ptr(), i));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j) {
      PyObject *w = PyTuple_GET_ITEM(seg_items.ptr(), j);
      int t = PyObject_IsTrue(w);
      if (t < 0) throw py::error_already_set();
      // Zeros are dropped and the nesting is flattened: [[0, 4], [2]] gives [4, 2].
      if (t) list_append(out.ptr(), w);
    }
  }
  return out;
}

py::object trigger_count(py::handle self, py::handle ch) {
  py::object counts = tally(self.ptr(), N().capture_count, ch.ptr());
  const Py_ssize_t n = PyObject_Length(counts.ptr());
  if (n < 0) throw py::error_already_set();
  // Three entries give 2, and the empty list left by a reset gives -1.
  return pyint(static_cast<long long>(n) - 1);
}

}  // namespace velmora::bind::cmdforge
