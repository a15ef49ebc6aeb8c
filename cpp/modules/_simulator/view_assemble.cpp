// Assembly of a requested range from the view's cached segments: a part of
// one segment is returned without copying; several pieces are joined into a
// new array (written directly when every piece is 64-bit float samples,
// joined by numpy otherwise, so the element type is always the pieces'
// common type); no segment at all gives zeros of 32-bit floats.
#include <cstring>

#include "view.h"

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

// True when every segment piece is 64-bit float samples (or the category's
// zeros not yet made), so the result can be written without numpy.
bool all_float64(ViewObject *v, const sim::Plan &plan) {
  for (const auto &p : plan.pieces) {
    if (p.zeros) continue;
    PyObject *arr = v->cache->arrays[p.segment];
    if (!arr) continue;
    const auto &s = v->cache->index[p.segment];
    py::object keep = borrow(arr);
    Samples sm(arr, s.end - s.begin);
    if (!sm.ok) return false;
  }
  return true;
}

py::object join_float64(ViewObject *v, const sim::Plan &plan, std::int64_t length, std::int64_t step) {
  std::int64_t n = stepped_length(length, step);
  py::object out = steal(PyObject_CallFunction(np().empty, "LO", static_cast<long long>(n), np().float64));
  Py_buffer ob;
  if (PyObject_GetBuffer(out.ptr(), &ob, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw_py();
  double *dst = static_cast<double *>(ob.buf);
  std::int64_t offset = 0;  // of the piece within the range
  for (const auto &p : plan.pieces) {
    std::int64_t len = p.length();
    // the first output element inside this piece
    std::int64_t first = (offset + step - 1) / step;
    std::int64_t k = first * step - offset;  // its offset in the piece
    PyObject *arr = p.zeros ? nullptr : v->cache->arrays[p.segment];
    if (!arr) {
      if (step == 1)
        std::memset(dst + offset, 0, static_cast<std::size_t>(len) * sizeof(double));
      else
        for (; k < len; k += step) dst[(offset + k) / step] = 0.0;
    } else {
      const auto &s = v->cache->index[p.segment];
      Samples sm(arr, s.end - s.begin);  // checked by all_float64; no Python code runs here
      if (!sm.ok) {
        PyBuffer_Release(&ob);
        PyErr_SetString(PyExc_RuntimeError, "a cached segment changed while its samples were joined");
        throw_py();
      }
      if (step == 1 && sm.view.strides[0] == 8) {
        std::memcpy(dst + offset, static_cast<const double *>(sm.view.buf) + p.from,
                    static_cast<std::size_t>(len) * sizeof(double));
      } else {
        for (; k < len; k += step) dst[(offset + k) / step] = sm.at(p.from + k);
      }
    }
    offset += len;
  }
  PyBuffer_Release(&ob);
  return out;
}

py::object join_numpy(ViewObject *v, const sim::Plan &plan, std::int64_t length, std::int64_t step) {
  py::object pieces = steal(PyList_New(0));
  for (const auto &p : plan.pieces) {
    py::object piece = p.zeros ? zeros_f32(p.length()) : slice_of(segment_array(v, p.segment).ptr(), p.from, p.to, 1);
    if (PyList_Append(pieces.ptr(), piece.ptr()) < 0) throw_py();
  }
  py::object joined = steal(PyObject_CallOneArg(np().hstack, pieces.ptr()));
  return slice_of(joined.ptr(), 0, length, step);
}

}  // namespace

py::object zeros_f32(std::int64_t n) {
  return steal(PyObject_CallFunction(np().zeros, "LO", static_cast<long long>(n), np().float32));
}

py::object segment_array(ViewObject *v, std::size_t i) {
  PyObject *arr = v->cache->arrays[i];
  if (arr) return borrow(arr);
  const auto &s = v->cache->index[i];
  py::object z = steal(PyObject_CallFunction(np().zeros, "L", static_cast<long long>(s.end - s.begin)));
  // the request may have run Python code: keep an array made meanwhile
  if (i < v->cache->arrays.size() && !v->cache->arrays[i]) v->cache->arrays[i] = z.inc_ref().ptr();
  return borrow(v->cache->arrays[i]);
}

py::object assemble(ViewObject *v, std::int64_t start, std::int64_t stop, std::int64_t step) {
  std::int64_t length = stop - start;  // the caller checked it fits
  sim::Plan plan = sim::plan_range(v->cache->index, start, stop);
  switch (plan.kind) {
    case sim::Plan::Kind::None:
      return zeros_f32(stepped_length(length, step));
    case sim::Plan::Kind::Inside: {
      const sim::Piece &p = plan.pieces.front();
      py::object arr = segment_array(v, p.segment);
      if (Py_TYPE(arr.ptr()) == reinterpret_cast<PyTypeObject *>(np().ndarray))
        return slice_of(arr.ptr(), p.from, p.to, step);  // a view of the cached array
      py::object part = slice_of(arr.ptr(), p.from, p.to, 1);
      return slice_of(part.ptr(), 0, length, step);
    }
    case sim::Plan::Kind::Joined:
      break;
  }
  if (all_float64(v, plan)) return join_float64(v, plan, length, step);
  return join_numpy(v, plan, length, step);
}

}  // namespace velmora::bind::simulator
