// assemble(): every channel's drive queue, envelope memory and probe queue
// packed into the output arrays, keyed by AD channel.
#include <cstring>

#include "described.h"
#include "kept_words.h"
#include "runtime/py/gc_pause.h"

namespace velmora::bind::cmdforge {

namespace {

constexpr Py_ssize_t kDriveRowValues = 81920;  // 32-bit values per drive row
constexpr std::size_t kDriveRowBytes = static_cast<std::size_t>(kDriveRowValues) * 4;

// The numpy names used here, made once (no text object per call).
struct NpNames {
  PyObject *empty, *uint8, *uint32, *int32, *ndarray, *array, *stack, *zeros;
};
const NpNames &np_names() {
  static const NpNames n{rt::key("empty"), rt::key("uint8"), rt::key("uint32"), rt::key("int32"),
                         rt::key("ndarray"), rt::key("array"), rt::key("stack"), rt::key("zeros")};
  return n;
}
// numpy.<name>, looked up afresh.
py::object np_fn(PyObject *name) { return rt::attr(st().np, name); }

// A writable view of an array made here, checked to hold `need` bytes.
struct WritableView {
  Py_buffer v{};
  WritableView(PyObject *arr, std::size_t need) {
    if (PyObject_GetBuffer(arr, &v, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
    if (v.len < 0 || static_cast<std::size_t>(v.len) < need) {
      PyBuffer_Release(&v);
      raise(PyExc_RuntimeError, "numpy made an output array of the wrong size");
    }
  }
  ~WritableView() { PyBuffer_Release(&v); }
  std::uint8_t *data() const { return static_cast<std::uint8_t *>(v.buf); }
  WritableView(const WritableView &) = delete;
  WritableView &operator=(const WritableView &) = delete;
};

// Byte length of an envelope memory image that can be copied as raw
// int16 samples (1-D, C-contiguous, native 16-bit signed), else -1.
Py_ssize_t image_bytes(PyObject *row) {
  Py_buffer v;
  if (PyObject_GetBuffer(row, &v, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    PyErr_Clear();
    return -1;
  }
  const bool ok = v.ndim == 1 && v.itemsize == 2 && v.format &&
                  (std::strcmp(v.format, "h") == 0 || std::strcmp(v.format, "<h") == 0 ||
                   std::strcmp(v.format, "=h") == 0);
  const Py_ssize_t len = ok ? v.len : -1;
  PyBuffer_Release(&v);
  return len;
}

// A new array of numpy's making (it owns its memory) and a writable view of
// its `need` bytes.
py::object new_array(py::tuple shape, PyObject *dtype) {
  return np_fn(np_names().empty)(shape, py::arg("dtype") = py::reinterpret_borrow<py::object>(dtype));
}

// The envelope rows stacked by numpy (rows of other types or lengths).
py::object stack_copies(const std::vector<py::object> &rows) {
  py::list copies;
  for (auto &r : rows) copies.append(np_fn(np_names().array)(r, py::arg("copy") = true));
  return np_fn(np_names().stack)(copies);
}

// Buffers of the envelope rows, held together while they are copied.
class RowViews {
 public:
  explicit RowViews(std::size_t n) { views_.reserve(n); }
  ~RowViews() { release(); }
  RowViews(const RowViews &) = delete;
  RowViews &operator=(const RowViews &) = delete;
  void take(PyObject *row) {
    Py_buffer v;
    if (PyObject_GetBuffer(row, &v, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
    views_.push_back(v);
  }
  // True when every row is a one-dimensional int16 buffer of `len` bytes.
  bool all_of_bytes(Py_ssize_t len) const {
    for (const Py_buffer &v : views_) {
      const bool h = v.format && (std::strcmp(v.format, "h") == 0 || std::strcmp(v.format, "<h") == 0 ||
                                  std::strcmp(v.format, "=h") == 0);
      if (v.ndim != 1 || v.itemsize != 2 || !h || v.len != len) return false;
    }
    return true;
  }
  const void *data(std::size_t i) const { return views_[i].buf; }
  void release() {
    for (Py_buffer &v : views_) PyBuffer_Release(&v);
    views_.clear();
  }

 private:
  std::vector<Py_buffer> views_;
};

py::object stack_envelopes(const std::vector<py::object> &das, PyObject *caches) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(das.size());
  if (n == 0) {
    py::object cache = cfg(N().envelope_cache);
    py::object two = pyint(2);
    py::object cols = steal(PyNumber_FloorDivide(cache.ptr(), two.ptr()));
    return np_fn(np_names().zeros)(py::make_tuple(0, cols), py::arg("dtype") = py::reinterpret_borrow<py::object>(st().np_int16));
  }
  std::vector<py::object> rows;
  rows.reserve(das.size());
  bool fast = true;
  Py_ssize_t len = -1;
  for (const auto &da : das) {
    rows.push_back(item(caches, da.ptr()));
    // only numpy's own arrays: taking their buffer runs no Python code
    const bool plain = Py_TYPE(rows.back().ptr()) == reinterpret_cast<PyTypeObject *>(st().np_ndarray);
    const Py_ssize_t b = plain ? image_bytes(rows.back().ptr()) : -1;
    if (b < 0 || (len >= 0 && b != len)) fast = false;
    len = b;
  }
  if (!fast) return stack_copies(rows);
  const std::size_t total = static_cast<std::size_t>(len) * static_cast<std::size_t>(n);
  py::object out = new_array(py::make_tuple(n, len / 2), st().np_int16);
  WritableView ov(out.ptr(), total);
  std::uint8_t *dst = ov.data();
  // Every row's buffer is taken (and so locked against resizing) before any
  // is copied, and each is measured again: the look-ups above, and a
  // buffer export itself, can run code that reshapes a row after it was
  // measured.
  RowViews views(das.size());
  for (Py_ssize_t i = 0; i < n; ++i) views.take(rows[static_cast<std::size_t>(i)].ptr());
  if (!views.all_of_bytes(len)) {
    views.release();
    return stack_copies(rows);
  }
  for (Py_ssize_t i = 0; i < n; ++i)
    std::memcpy(dst + i * len, views.data(static_cast<std::size_t>(i)), static_cast<std::size_t>(len));
  return out;
}

struct Group {
  py::object ad;
  std::vector<py::object> das;
};

}  // namespace

py::tuple assemble(py::handle self_h) {
  // no collection walks the records while they are read (resumed on every exit)
  rt::CollectorPause pause;
  PyObject *self = self_h.ptr();
  const Names &n = N();
  FastSettings s;
  s.load();
  py::object ch_map = rt::attr(self, n.ch_map);
  py::object drive_q = rt::attr(self, n.drive_cmdq);
  py::object probe_q = rt::attr(self, n.probe_cmdq);
  py::object caches = rt::attr(self, n.envelop_cache);
  KeptWords kept(self);

  // the channel map read once
  std::vector<Group> groups;
  {
    py::object items = steal(PyObject_CallMethod(ch_map.ptr(), "items", nullptr));
    py::object it = steal(PyObject_GetIter(items.ptr()));
    while (PyObject *pair_raw = PyIter_Next(it.ptr())) {
      py::object pair = steal(pair_raw);
      Group g;
      g.ad = steal(PySequence_GetItem(pair.ptr(), 0));
      py::object das_o = rt::snapshot(steal(PySequence_GetItem(pair.ptr(), 1)).ptr());
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(das_o.ptr()); ++i)
        g.das.push_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(das_o.ptr(), i)));
      groups.push_back(std::move(g));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  py::dict envs, drive, probe;
  py::object u32 = np_fn(np_names().uint32);
  for (auto &g : groups) {
    const Py_ssize_t rows = static_cast<Py_ssize_t>(g.das.size());
    py::object arr;
    if (rows == 0) {
      arr = np_fn(np_names().zeros)(py::make_tuple(rows, kDriveRowValues), py::arg("dtype") = u32);
    } else {
      arr = new_array(py::make_tuple(rows, kDriveRowValues), u32.ptr());
      WritableView out(arr.ptr(), static_cast<std::size_t>(rows) * kDriveRowBytes);
      for (Py_ssize_t i = 0; i < rows; ++i) {
        const py::object &da = g.das[static_cast<std::size_t>(i)];
        py::object queue = item(drive_q.ptr(), da.ptr());
        std::uint8_t *row = out.data() + static_cast<std::size_t>(i) * kDriveRowBytes;
        std::unique_ptr<Described> d = words_for(queue.ptr(), s, false, kept.take(queue.ptr()));
        const std::size_t need = d->words().size();
        if (need > kDriveRowBytes)
          raise(PyExc_ValueError, "the drive queue of channel " + str_of(da.ptr()) + " needs " +
                                      std::to_string(need / 4) + " values, a drive row holds " +
                                      std::to_string(kDriveRowValues));
        if (need % 4 != 0)
          raise(PyExc_ValueError, "the drive words of channel " + str_of(da.ptr()) + " are " +
                                      std::to_string(need) + " bytes, not whole 32-bit values");
        if (need) std::memcpy(row, d->words().data(), need);
        std::memset(row + need, 0, kDriveRowBytes - need);
        kept.keep(queue.ptr(), std::move(d));
      }
    }
    dict_set(drive.ptr(), g.ad.ptr(), arr.ptr());
    py::object stacked = stack_envelopes(g.das, caches.ptr());
    dict_set(envs.ptr(), g.ad.ptr(), stacked.ptr());
  }

  py::object pitems = steal(PyObject_CallMethod(probe_q.ptr(), "items", nullptr));
  py::object pit = steal(PyObject_GetIter(pitems.ptr()));
  py::object i32 = np_fn(np_names().int32);
  while (PyObject *pair_raw = PyIter_Next(pit.ptr())) {
    py::object pair = steal(pair_raw);
    py::object ad = steal(PySequence_GetItem(pair.ptr(), 0));
    py::object queue = steal(PySequence_GetItem(pair.ptr(), 1));
    if (PyObject_Length(queue.ptr()) < 0) throw py::error_already_set();
    std::unique_ptr<Described> d = words_for(queue.ptr(), s, true, kept.take(queue.ptr()));
    const std::size_t need = d->words().size();
    if (need % 4 != 0)
      raise(PyExc_ValueError, "the probe words of channel " + str_of(ad.ptr()) + " are " + std::to_string(need) +
                                  " bytes, not whole 32-bit values");
    py::object arr = new_array(py::make_tuple(static_cast<Py_ssize_t>(need / 4)), i32.ptr());
    if (need) {
      WritableView v(arr.ptr(), need);
      std::memcpy(v.data(), d->words().data(), need);
    }
    kept.keep(queue.ptr(), std::move(d));
    dict_set(probe.ptr(), ad.ptr(), arr.ptr());
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  kept.commit();
  return py::make_tuple(envs, drive, probe);
}

}  // namespace velmora::bind::cmdforge
