// assemble(): every channel's drive queue, envelope memory and probe queue
// packed into the output arrays, keyed by AD channel.
#include <cstring>

#include "cmdq_pack_queue.h"
#include "described.h"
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

// The result arrays of one assemble() call are views into one block of
// memory: one large allocation is reused by the C library from call to
// call, where a dozen separate megabyte arrays would be mapped afresh and
// page-faulted in every time.
struct Block {
  py::object array;  // 1-D uint8
  std::uint8_t *data = nullptr;
  std::size_t size = 0;
  void allocate(std::size_t bytes) {
    size = bytes;
    array = np_fn(np_names().empty)(static_cast<Py_ssize_t>(bytes), py::arg("dtype") = np_fn(np_names().uint8));
    WritableView v(array.ptr(), bytes);
    data = v.data();  // the block array owns its memory; the pointer stays valid while it lives
  }
  py::object view(std::size_t offset, py::tuple shape, PyObject *dtype) const {
    return np_fn(np_names().ndarray)(shape, py::reinterpret_borrow<py::object>(dtype), py::arg("buffer") = array,
                            py::arg("offset") = static_cast<Py_ssize_t>(offset));
  }
  py::object view(std::size_t offset, Py_ssize_t rows, Py_ssize_t cols, PyObject *dtype) const {
    return view(offset, py::make_tuple(rows, cols), dtype);
  }
};

constexpr std::size_t round64(std::size_t n) { return (n + 63) & ~std::size_t(63); }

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

py::object stack_envelopes(const std::vector<py::object> &das, PyObject *caches, const Block &block,
                           std::size_t reserved_off, std::size_t reserved_bytes) {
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
  py::object out;
  std::uint8_t *dst;
  if (block.data && total == reserved_bytes) {
    out = block.view(reserved_off, n, len / 2, st().np_int16);
    dst = block.data + reserved_off;
  } else {
    out = np_fn(np_names().empty)(py::make_tuple(n, len / 2), py::arg("dtype") = py::reinterpret_borrow<py::object>(st().np_int16));
    WritableView ov(out.ptr(), total);
    dst = ov.data();
  }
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

// Room in the block for the probe words of one queue, as long as every
// record of it is one of ours (at most 48 bytes each).
struct ProbeRoom {
  const void *queue;  // compared only, never read
  std::size_t off, cap;
};

struct Group {
  py::object ad;
  std::vector<py::object> das;
  std::size_t drive_off = 0;
  std::size_t env_off = 0, env_bytes = 0;  // env_bytes 0: nothing reserved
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
  wc::Session session(self);

  // the channel map read once, and the block laid out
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
  Block block;
  std::vector<ProbeRoom> rooms;
  {
    std::size_t total = 0;
    for (auto &g : groups) {
      if (g.das.empty()) continue;
      g.drive_off = total;
      total += round64(g.das.size() * kDriveRowBytes);
      // Reserve room for the envelope images as they stand now; they are
      // looked up again (and checked) when copied.
      Py_ssize_t len = -1;
      bool ok = true;
      for (const auto &da : g.das) {
        PyObject *row = PyObject_GetItem(caches.ptr(), da.ptr());
        if (!row) {
          PyErr_Clear();
          ok = false;
          break;
        }
        const Py_ssize_t b = image_bytes(row);
        Py_DECREF(row);
        if (b < 0 || (len >= 0 && b != len)) {
          ok = false;
          break;
        }
        len = b;
      }
      if (ok && len > 0) {
        g.env_off = total;
        g.env_bytes = static_cast<std::size_t>(len) * g.das.size();
        total += round64(g.env_bytes);
      }
    }
    if (PyDict_CheckExact(probe_q.ptr())) {
      Py_ssize_t pos = 0;
      PyObject *key, *queue;
      while (PyDict_Next(probe_q.ptr(), &pos, &key, &queue)) {
        if (!PyList_CheckExact(queue)) continue;
        const std::size_t cap = static_cast<std::size_t>(PyList_GET_SIZE(queue)) * 48;
        rooms.push_back({queue, total, cap});
        total += round64(cap);
      }
    }
    if (total) block.allocate(total);
  }

  py::dict envs, drive, probe;
  py::object u32 = np_fn(np_names().uint32);
  for (auto &g : groups) {
    const Py_ssize_t rows = static_cast<Py_ssize_t>(g.das.size());
    py::object arr;
    if (rows == 0) {
      arr = np_fn(np_names().zeros)(py::make_tuple(rows, kDriveRowValues), py::arg("dtype") = u32);
    } else {
      arr = block.view(g.drive_off, rows, kDriveRowValues, u32.ptr());
      for (Py_ssize_t i = 0; i < rows; ++i) {
        const py::object &da = g.das[static_cast<std::size_t>(i)];
        py::object queue = item(drive_q.ptr(), da.ptr());
        std::uint8_t *row = block.data + g.drive_off + static_cast<std::size_t>(i) * kDriveRowBytes;
        std::unique_ptr<Described> memo;
        if (auto d = description_for(queue.ptr(), s, false, session.take_described(queue.ptr()), memo);
            d && d->words().size() <= kDriveRowBytes) {
          // described and unchanged: its words as they are (whole words of 32 bytes)
          const std::size_t nb = d->words().size();
          if (nb) std::memcpy(row, d->words().data(), nb);
          std::memset(row + nb, 0, kDriveRowBytes - nb);
          session.keep_described(queue.ptr(), std::move(d));
          continue;
        }
        session.keep_described(queue.ptr(), std::move(memo));
        bool seen;
        wc::DriveSlots slots = session.take_drive(queue.ptr(), seen);
        const std::size_t need = pack_queue(queue.ptr(), s, row, kDriveRowBytes, drive_fast, slots, seen);
        session.keep_drive(queue.ptr(), std::move(slots));
        if (need > kDriveRowBytes)
          raise(PyExc_ValueError, "the drive queue of channel " + str_of(da.ptr()) + " needs " +
                                      std::to_string(need / 4) + " values, a drive row holds " +
                                      std::to_string(kDriveRowValues));
        if (need % 4 != 0)
          raise(PyExc_ValueError, "the drive words of channel " + str_of(da.ptr()) + " are " +
                                      std::to_string(need) + " bytes, not whole 32-bit values");
        std::memset(row + need, 0, kDriveRowBytes - need);
      }
    }
    dict_set(drive.ptr(), g.ad.ptr(), arr.ptr());
    py::object stacked = stack_envelopes(g.das, caches.ptr(), block, g.env_off, g.env_bytes);
    dict_set(envs.ptr(), g.ad.ptr(), stacked.ptr());
  }

  py::object pitems = steal(PyObject_CallMethod(probe_q.ptr(), "items", nullptr));
  py::object pit = steal(PyObject_GetIter(pitems.ptr()));
  std::vector<std::uint8_t> buf;
  py::object i32 = np_fn(np_names().int32);
  while (PyObject *pair_raw = PyIter_Next(pit.ptr())) {
    py::object pair = steal(pair_raw);
    py::object ad = steal(PySequence_GetItem(pair.ptr(), 0));
    py::object queue = steal(PySequence_GetItem(pair.ptr(), 1));
    const Py_ssize_t count = PyObject_Length(queue.ptr());
    if (count < 0) throw py::error_already_set();
    const ProbeRoom *room = nullptr;
    for (const auto &r : rooms)
      if (r.queue == queue.ptr()) room = &r;
    std::unique_ptr<Described> memo;
    if (room && block.data) {
      if (auto d = description_for(queue.ptr(), s, true, session.take_described(queue.ptr()), memo);
          d && d->words().size() <= room->cap) {
        const std::size_t nb = d->words().size();
        if (nb) std::memcpy(block.data + room->off, d->words().data(), nb);
        py::object arr = block.view(room->off, py::make_tuple(static_cast<Py_ssize_t>(nb / 4)), i32.ptr());
        session.keep_described(queue.ptr(), std::move(d));
        dict_set(probe.ptr(), ad.ptr(), arr.ptr());
        continue;
      }
    }
    session.keep_described(queue.ptr(), std::move(memo));
    bool seen;
    wc::ProbeSlots slots = session.take_probe(queue.ptr(), seen);
    std::size_t need = 0;
    const std::uint8_t *words = nullptr;
    if (room && block.data) {
      need = pack_queue(queue.ptr(), s, block.data + room->off, room->cap, probe_fast, slots, seen);
      words = block.data + room->off;
    }
    if (!words || need > room->cap) {  // not in the block, or records with long byte forms
      buf.resize(std::max(static_cast<std::size_t>(count) * 48 + 64, need));
      need = pack_queue(queue.ptr(), s, buf.data(), buf.size(), probe_fast, slots, seen);
      if (need > buf.size()) {
        buf.resize(need);
        need = pack_queue(queue.ptr(), s, buf.data(), buf.size(), probe_fast, slots, seen);
      }
      words = nullptr;
    }
    session.keep_probe(queue.ptr(), std::move(slots));
    if (need % 4 != 0)
      raise(PyExc_ValueError, "the probe words of channel " + str_of(ad.ptr()) + " are " + std::to_string(need) +
                                  " bytes, not whole 32-bit values");
    py::object arr;
    if (words) {
      arr = block.view(room->off, py::make_tuple(static_cast<Py_ssize_t>(need / 4)), i32.ptr());
    } else {
      arr = np_fn(np_names().empty)(static_cast<Py_ssize_t>(need / 4), py::arg("dtype") = i32);
      if (need) {
        WritableView v(arr.ptr(), need);
        std::memcpy(v.data(), buf.data(), need);
      }
    }
    dict_set(probe.ptr(), ad.ptr(), arr.ptr());
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  session.commit();
  return py::make_tuple(envs, drive, probe);
}

}  // namespace velmora::bind::cmdforge
