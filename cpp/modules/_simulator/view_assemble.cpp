// Assembly of a requested range from the view's cached segments: a part of
// one segment is returned without copying; several pieces are joined into a
// new array (written directly when every piece is 64-bit float samples,
// joined by numpy otherwise, so the element type is always the pieces'
// common type); no segment at all gives zeros of 32-bit floats.
#include <cstring>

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

std::int64_t stepped_length(std::int64_t length, std::int64_t step) { return length == 0 ? 0 : (length - 1) / step + 1; }

py::object slice_of(PyObject *obj, std::int64_t from, std::int64_t to, std::int64_t step) {
  py::object a = steal(PyLong_FromLongLong(from)), b = steal(PyLong_FromLongLong(to));
  py::object c = step == 1 ? py::none() : steal(PyLong_FromLongLong(step));
  py::object s = steal(PySlice_New(a.ptr(), b.ptr(), c.ptr()));
  return steal(PyObject_GetItem(obj, s.ptr()));
}

// A read-only view of a cached array's 64-bit float samples, when it is a
// plain numpy array of exactly the segment's length.
struct Samples {
  Py_buffer view{};
  bool ok = false;
  Samples(PyObject *arr, std::int64_t length) {
    if (Py_TYPE(arr) != reinterpret_cast<PyTypeObject *>(np().ndarray)) return;
    if (PyObject_GetBuffer(arr, &view, PyBUF_STRIDED_RO | PyBUF_FORMAT) < 0) {
      PyErr_Clear();
      return;
    }
    const char *f = view.format ? view.format : "B";
    bool dbl = (std::strcmp(f, "d") == 0 || std::strcmp(f, "=d") == 0 || std::strcmp(f, "<d") == 0);
    ok = dbl && view.ndim == 1 && view.itemsize == 8 && view.shape[0] == length;
    if (!ok) PyBuffer_Release(&view);
  }
  ~Samples() {
    if (ok) PyBuffer_Release(&view);
  }
  double at(std::int64_t i) const {
    double d;
    std::memcpy(&d, static_cast<const char *>(view.buf) + i * view.strides[0], sizeof d);
    return d;
  }
};

// Where a piece of `len` samples at `offset` in the range meets the output
// taken every step-th from the range's start: the index `first` of its first
// output element, that element's offset `k` in the piece and the number
// `count` of its elements. No intermediate value leaves the int64 range,
// whatever the step.
struct Stepping {
  std::int64_t first, k, count;
  Stepping(std::int64_t offset, std::int64_t len, std::int64_t step) {
    std::int64_t rem = offset % step;
    first = offset / step + (rem != 0);
    k = rem == 0 ? 0 : step - rem;
    count = k < len ? (len - 1 - k) / step + 1 : 0;
  }
};

// True when every segment piece is 64-bit float samples (or the category's
// zeros not yet made), so the result can be written without numpy.
bool all_float64(ViewCache &c, const sim::Plan &plan) {
  for (const auto &p : plan.pieces) {
    if (p.zeros) continue;
    PyObject *arr = c.arrays[p.segment];
    if (!arr) continue;
    const auto &s = c.index[p.segment];
    py::object keep = borrow(arr);
    Samples sm(arr, s.end - s.begin);
    if (!sm.ok) return false;
  }
  return true;
}

py::object join_float64(ViewCache &c, const sim::Plan &plan, std::int64_t length, std::int64_t step) {
  std::int64_t n = stepped_length(length, step);
  py::object out = steal(PyObject_CallFunction(np().empty, "LO", static_cast<long long>(n), np().float64));
  Py_buffer ob;
  if (PyObject_GetBuffer(out.ptr(), &ob, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw_py();
  // from here on no Python code runs: the cache and the plan stay as they are
  double *dst = static_cast<double *>(ob.buf);
  auto fail = [&](const char *message) {
    PyBuffer_Release(&ob);
    PyErr_SetString(PyExc_RuntimeError, message);
    throw_py();
  };
  std::int64_t offset = 0;  // of the piece within the range
  for (const auto &p : plan.pieces) {
    std::int64_t len = p.length();
    Stepping at(offset, len, step);
    if (at.count > n - at.first) fail("a joined range does not match its pieces");
    double *to = dst + at.first;
    PyObject *arr = p.zeros ? nullptr : c.arrays[p.segment];
    if (!arr) {
      std::memset(to, 0, static_cast<std::size_t>(at.count) * sizeof(double));
    } else {
      const auto &s = c.index[p.segment];
      Samples sm(arr, s.end - s.begin);  // checked by all_float64; no Python code ran since
      if (!sm.ok) fail("a cached segment changed while its samples were joined");
      std::int64_t from = p.from + at.k;  // within the segment, as every later element
      if (step == 1 && sm.view.strides[0] == 8)
        std::memcpy(to, static_cast<const double *>(sm.view.buf) + from, static_cast<std::size_t>(at.count) * sizeof(double));
      else
        for (std::int64_t j = 0; j < at.count; ++j) to[j] = sm.at(from + j * step);  // j * step < len - k
    }
    offset += len;
  }
  PyBuffer_Release(&ob);
  return out;
}

// Pieces that are not all 64-bit float arrays: each piece is cut to its own
// elements of the output first, then numpy joins them (their common type,
// every piece taking part even when it gives no element).
py::object join_numpy(ViewCache &c, const sim::Plan &plan, std::int64_t step) {
  py::object pieces = steal(PyList_New(0));
  std::int64_t offset = 0;
  for (const auto &p : plan.pieces) {
    std::int64_t len = p.length();
    Stepping at(offset, len, step);
    py::object piece = p.zeros ? zeros_f32(at.count)
                               : slice_of(segment_array(c, p.segment).ptr(), p.from + std::min(at.k, len), p.to, step);
    if (PyList_Append(pieces.ptr(), piece.ptr()) < 0) throw_py();
    offset += len;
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
      return zeros_f32(stepped_length(length, step));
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
  if (all_float64(c, plan)) return join_float64(c, plan, length, step);
  return join_numpy(c, plan, step);
}

}  // namespace velmora::bind::simulator
