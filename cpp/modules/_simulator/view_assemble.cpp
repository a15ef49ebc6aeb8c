// Assembly of a requested range from the view's cached segments: a part of
// one segment is returned without copying; several pieces are joined into a
// new array (written by the core's join when every piece is 64-bit float
// samples, joined by numpy otherwise, so the element type is always the pieces'
// common type); no segment at all gives zeros of 32-bit floats.
#include <span>
#include <vector>

#include "core/simulator/sample_join.h"
#include "sample_view.h"

namespace velmora::bind::simulator {

namespace {

struct Numpy {
  PyObject *zeros, *empty, *hstack, *float32, *float64, *ndarray;
};
const Numpy &np() {
  static Numpy *n = [] {
    py::module_ m = py::module_::import("numpy");
    auto take = [&](const char *a) { return py::object(m.attr(a)).release().ptr(); };
    return new Numpy{take("zeros"), take("empty"), take("hstack"), take("float32"), take("float64"),
                     take("ndarray")};
  }();
  return *n;
}

py::object slice_of(PyObject *obj, std::int64_t from, std::int64_t to, std::int64_t step) {
  py::object a = steal(PyLong_FromLongLong(from)), b = steal(PyLong_FromLongLong(to));
  py::object c = step == 1 ? py::none() : steal(PyLong_FromLongLong(step));
  py::object s = steal(PySlice_New(a.ptr(), b.ptr(), c.ptr()));
  return steal(PyObject_GetItem(obj, s.ptr()));
}

// The read-only buffers of the segment pieces of a plan, held until the
// join is written: each piece's samples as the core's join reads them.
class HeldSamples {
 public:
  HeldSamples() = default;
  HeldSamples(const HeldSamples &) = delete;
  HeldSamples &operator=(const HeldSamples &) = delete;
  ~HeldSamples() {
    for (auto &b : buffers_) PyBuffer_Release(&b);
  }
  // Takes every piece's buffer; false when a piece is not a plain numpy
  // array of 64-bit floats of its segment's length. Runs no Python code.
  bool take(ViewCache &c, const sim::Plan &plan) {
    buffers_.reserve(plan.pieces.size());
    samples_.reserve(plan.pieces.size());
    for (const auto &p : plan.pieces) {
      PyObject *arr = p.zeros ? nullptr : c.arrays[p.segment];
      if (!arr) {  // zeros, or the category's zeros not yet made
        samples_.push_back({});
        continue;
      }
      if (Py_TYPE(arr) != reinterpret_cast<PyTypeObject *>(np().ndarray)) return false;
      Py_buffer view{};
      if (PyObject_GetBuffer(arr, &view, PyBUF_STRIDED_RO | PyBUF_FORMAT) < 0) {
        PyErr_Clear();
        return false;
      }
      const auto &s = c.index[p.segment];
      if (!sim::joinable_float64(view.format ? view.format : "B", view.ndim, view.itemsize,
                                 view.ndim == 1 ? view.shape[0] : -1, s.end - s.begin)) {
        PyBuffer_Release(&view);
        return false;
      }
      buffers_.push_back(view);
      samples_.push_back({static_cast<const char *>(view.buf), static_cast<std::int64_t>(view.strides[0])});
    }
    return true;
  }
  std::span<const sim::SegmentSamples> samples() const { return samples_; }

 private:
  std::vector<Py_buffer> buffers_;
  std::vector<sim::SegmentSamples> samples_;
};

// Every segment piece is 64-bit float samples (held): the result is
// written by the core's join, no numpy call but the new array.
py::object join_float64(const HeldSamples &held, const sim::Plan &plan, std::int64_t length, std::int64_t step) {
  std::int64_t n = sim::stepped_length(length, step);
  py::object out = steal(PyObject_CallFunction(np().empty, "LO", static_cast<long long>(n), np().float64));
  Py_buffer ob;
  if (PyObject_GetBuffer(out.ptr(), &ob, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw_py();
  bool ok = sim::join_stepped(plan, held.samples(), step,
                              std::span<double>(static_cast<double *>(ob.buf), static_cast<std::size_t>(n)));
  PyBuffer_Release(&ob);
  if (!ok) {
    PyErr_SetString(PyExc_RuntimeError, "a joined range does not match its pieces");
    throw_py();
  }
  return out;
}

// Pieces that are not all 64-bit float arrays: each piece is cut to its own
// elements of the output first, then numpy joins them (their common type,
// every piece taking part even when it gives no element).
py::object join_numpy(ViewCache &c, const sim::Plan &plan, std::int64_t step) {
  py::object pieces = steal(PyList_New(0));
  for (const sim::SteppedCut &cut : sim::stepped_cuts(plan, step)) {
    py::object piece = cut.zeros ? zeros_f32(cut.count)
                                 : slice_of(segment_array(c, cut.segment).ptr(), cut.from, cut.to, step);
    if (PyList_Append(pieces.ptr(), piece.ptr()) < 0) throw_py();
  }
  return steal(PyObject_CallOneArg(np().hstack, pieces.ptr()));
}

struct Assembling {
  ViewObject *v;
  explicit Assembling(ViewObject *view) : v(view) { ++v->assembling; }
  ~Assembling() { --v->assembling; }
};

}  // namespace

py::object zeros_f32(std::int64_t n) {
  return steal(PyObject_CallFunction(np().zeros, "LO", static_cast<long long>(n), np().float32));
}

py::object segment_array(ViewCache &c, std::size_t i) {
  PyObject *arr = c.arrays[i];
  if (arr) return borrow(arr);
  const auto &s = c.index[i];
  py::object z = steal(PyObject_CallFunction(np().zeros, "L", static_cast<long long>(s.end - s.begin)));
  // the request may have run Python code: keep an array made meanwhile
  if (i < c.arrays.size() && !c.arrays[i]) c.arrays[i] = z.inc_ref().ptr();
  return borrow(c.arrays[i]);
}

py::object assemble(ViewObject *v, std::int64_t start, std::int64_t stop, std::int64_t step) {
  Assembling guard(v);
  std::shared_ptr<ViewCache> held = v->cache;
  ViewCache &c = *held;
  std::int64_t length = stop - start;  // the caller checked it fits
  sim::Plan plan = sim::plan_range(c.index, start, stop);
  switch (plan.kind) {
    case sim::Plan::Kind::None:
      return zeros_f32(sim::stepped_length(length, step));
    case sim::Plan::Kind::Inside: {
      const sim::Piece &p = plan.pieces.front();
      py::object arr = segment_array(c, p.segment);
      if (Py_TYPE(arr.ptr()) == reinterpret_cast<PyTypeObject *>(np().ndarray))
        return slice_of(arr.ptr(), p.from, p.to, step);  // a view of the cached array
      py::object part = slice_of(arr.ptr(), p.from, p.to, 1);
      return slice_of(part.ptr(), 0, length, step);
    }
    case sim::Plan::Kind::Joined:
      break;
  }
  {
    HeldSamples held_samples;
    if (held_samples.take(c, plan)) return join_float64(held_samples, plan, length, step);
  }
  return join_numpy(c, plan, step);
}

}  // namespace velmora::bind::simulator
