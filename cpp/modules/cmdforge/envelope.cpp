// Envelope images and the layout of a channel's envelope memory.
#include <cmath>
#include <cstring>

#include "envelope.h"
#include "numbers.h"
#include "settings_access.h"
#include "texts.h"
#include "core/cmdforge/envelope.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::cmdforge {

namespace {

py::object np_attr(const char *name) { return rt::attr(st().np, py::str(name).ptr()); }

// The setting may be the int16 scalar type itself, caught by the pointer test, or another spelling
// such as the string "int16" or a dtype object, caught by comparing with np.dtype(int16).
bool is_int16_dtype(PyObject *dtype) {
  if (dtype == st().np_int16) return true;
  py::object want = np_attr("dtype")(py::reinterpret_borrow<py::object>(st().np_int16));
  int r = PyObject_RichCompareBool(dtype, want.ptr(), Py_EQ);
  // A dtype that cannot be compared counts as not int16: the error is dropped and the caller takes
  // its other route, where numpy judges the setting.
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

// The samples an envelope record stands for: its array, or what its
// waveform object samples at the output rate.
py::object envelope_samples(PyObject *rec) {
  // The waveform test comes first and needs the module's waveform support; without it, or for any
  // other object, the envelope must already be an ndarray.
  const Names &n = st().n;
  py::object env = rt::attr(rec, n.envelop);
  if (rt::has_waveforms(st().module_dict)) {
    PyObject *wf = PyDict_GetItemWithError(st().module_dict, n.wf);
    // The look-up returns null without an error when the key is absent, so the NameError that a
    // Python global would give is raised here; an error already set is passed on instead.
    if (!wf) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'wf' is not defined");
      throw py::error_already_set();
    }
    py::object waveform = rt::attr(wf, n.Waveform);
    int r = PyObject_IsInstance(env.ptr(), waveform.ptr());
    if (r < 0) throw py::error_already_set();
    if (r) {
      py::object start = rt::attr(env.ptr(), n.start);
      py::object stop = rt::attr(env.ptr(), n.stop);
      // Sampling needs a bounded waveform, so a None at either end is refused before sample() is
      // called.
      if (start.is_none() || stop.is_none())
        raise_assembly("When the type of " + type_name(rec) +
                       ".envelop is wf.Waveform, it must have start and stop attributes");
      py::object rate = cfg(n.OUTSrate);
      py::object s = steal(PyObject_CallMethodOneArg(env.ptr(), n.sample, rate.ptr()));
      // Whatever sample() returned is made an array, so both branches hand the caller an ndarray.
      return np_attr("asarray")(s);
    }
  }
  int r = PyObject_IsInstance(env.ptr(), st().np_ndarray);
  if (r < 0) throw py::error_already_set();
  if (!r) raise_assembly("The type of " + type_name(rec) + ".envelop must be one of np.ndarray or wf.Waveform");
  return env;
}

// The index counts samples in flattened C order, so for a two-dimensional envelope of shape (2, 4)
// the sample at [1, 2] is reported as 6.
[[noreturn]] void raise_bad_sample(PyObject *rec, long long index, const std::string &value, PyObject *quant,
                                   const std::string &dtype_name) {
  raise_assembly("Envelope sample " + std::to_string(index) + " of " + repr_of(rec) + " scaled by " +
                 str_of(quant) + " is " + value + ", which is not a finite value that fits " + dtype_name);
}

// Fast quantisation: float64 / integer / bool arrays into int16 with a
// plain-number factor. False when the generic numpy route must be taken.
bool quantise_fast(PyObject *rec, PyObject *samples, PyObject *quant, PyObject *dtype, std::vector<std::int16_t> &out) {
  double q;
  // Both tests come before the samples are looked at; every false return leaves `out` untouched,
  // so the caller can go on to numpy with nothing to undo.
  if (!exact_number(quant, q) || !is_int16_dtype(dtype)) return false;
  py::object sdtype = rt::attr(samples, py::str("dtype").ptr());
  py::object kind_o = rt::attr(sdtype.ptr(), py::str("kind").ptr());
  const std::string kind = to_utf8(kind_o.ptr());
  if (kind == "f") {
    py::object isz = rt::attr(sdtype.ptr(), py::str("itemsize").ptr());
    const long itemsize = PyLong_AsLong(isz.ptr());
    if (itemsize == -1 && PyErr_Occurred()) throw py::error_already_set();  // the dtype's own error
    // Floats of another width are left to numpy, whose product has a result type of its own: a
    // float32 array times a plain float is rounded as float32, which float64 arithmetic here would
    // not reproduce.
    if (itemsize != 8) return false;
  } else if (kind != "i" && kind != "u" && kind != "b") {
    return false;
  }
  // Gives one flat run of doubles in C order whatever the array's shape, strides or integer type,
  // which is what the raw pointer below relies on.
  py::object flat = np_attr("ascontiguousarray")(py::reinterpret_borrow<py::object>(samples), py::arg("dtype") = np_attr("float64"));
  flat = flat.attr("ravel")();
  Py_buffer view;
  if (PyObject_GetBuffer(flat.ptr(), &view, PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
  const std::size_t count = static_cast<std::size_t>(view.len) / sizeof(double);
  out.resize(count);
  double bad = 0;
  // `at` is the index of a sample that cannot be stored, with its scaled value in `bad`, or
  // negative when all were converted.
  std::ptrdiff_t at = core::quantise_int16(static_cast<const double *>(view.buf), count, q, out.data(), bad);
  // Released before the check because raise_bad_sample throws, and a buffer still held then would
  // stay exported.
  PyBuffer_Release(&view);
  if (at >= 0) raise_bad_sample(rec, at, num::float_str(bad), quant, "int16");
  return true;
}

// Generic route through numpy: product, checks, conversion, raw bytes.
py::bytes quantise_generic(PyObject *rec, PyObject *samples, PyObject *quant, PyObject *dtype) {
  py::object prod = steal(PyNumber_Multiply(samples, quant));
  // Multiplying a zero-dimensional array gives a numpy scalar, so the product is made an array
  // again before its dtype and shape are used.
  prod = np_attr("asarray")(prod);
  py::object pkind_o = prod.attr("dtype").attr("kind");
  std::string pkind = to_utf8(pkind_o.ptr());
  py::object target = np_attr("dtype")(py::reinterpret_borrow<py::object>(dtype));
  const std::string tkind = to_utf8(target.attr("kind").ptr());
  py::object flat = prod.attr("ravel")();
  // Complex samples: envelope memory holds real ones; imaginary parts that
  // are all zero are dropped, any other is refused (never dropped unseen).
  if (pkind == "c") {
    // NaN counts as non-zero here, so a NaN imaginary part is refused too, while -0.0 passes as
    // zero.
    py::object nonzero = np_attr("flatnonzero")(flat.attr("imag"));
    if (PyObject_Length(nonzero.ptr()) > 0) {
      const long long at = nonzero[py::int_(0)].cast<long long>();
      raise_assembly("Envelope sample " + std::to_string(at) + " of " + repr_of(rec) +
                     " has a non-zero imaginary part; envelope memory holds real samples");
    }
    prod = prod.attr("real");  // the real samples, checked as any others below
    flat = prod.attr("ravel")();
    pkind = to_utf8(prod.attr("dtype").attr("kind").ptr());
  }
  // Index of the first false entry of `ok`, or -1 when there is none. For samples [1, nan, inf],
  // isfinite gives [true, false, false], the negation is non-zero at [1, 2], and 1 is returned.
  auto first_bad = [&](py::object ok) -> long long {
    py::object bad = np_attr("flatnonzero")(np_attr("logical_not")(ok));
    const Py_ssize_t nbad = PyObject_Length(bad.ptr());
    if (nbad < 0) throw py::error_already_set();
    if (nbad == 0) return -1;
    return bad[py::int_(0)].cast<long long>();
  };
  // Runs for float targets as well, which have no range check below; without it a NaN or infinity
  // would reach envelope memory.
  if (pkind == "f" || pkind == "c") {
    long long at = first_bad(np_attr("isfinite")(flat));
    if (at >= 0) raise_bad_sample(rec, at, str_of(flat[py::int_(at)].attr("item")().ptr()), quant, str_of(target.ptr()));
  }
  // astype wraps or mangles what does not fit an integer type without an error: 40000 would be
  // stored in int16 as -25536. The range is therefore checked beforehand.
  if ((tkind == "i" || tkind == "u") && (pkind == "f" || pkind == "i" || pkind == "u" || pkind == "b")) {
    py::object info = np_attr("iinfo")(target);
    // astype drops the fraction, so the range is tested on the value that will be stored: 32767.9
    // becomes 32767 and fits, -32768.5 becomes -32768 and fits, 32768.0 is refused.
    py::object vals = pkind == "f" ? np_attr("trunc")(flat) : flat;
    py::object ok = np_attr("logical_and")(vals.attr("__ge__")(info.attr("min")), vals.attr("__le__")(info.attr("max")));
    long long at = first_bad(ok);
    if (at >= 0) raise_bad_sample(rec, at, str_of(flat[py::int_(at)].attr("item")().ptr()), quant, str_of(target.ptr()));
  }
  // tobytes writes in C order, the order of `flat`, so the indices reported above match positions
  // in the image.
  py::object conv = prod.attr("astype")(py::reinterpret_borrow<py::object>(dtype));
  return conv.attr("tobytes")();
}

}  // namespace

// Image of an envelope record: int16 samples when the fast route applies
// (have_samples), else the raw bytes in the envelope_dtype setting.
struct EnvImage {
  // This flag, not an empty vector, tells which form counts: an envelope of no samples leaves
  // `samples` empty on the fast route too.
  bool have_samples = false;
  std::vector<std::int16_t> samples;
  py::bytes raw;
};

// The one place that chooses between the two routes, shared by envelope_bytes and EnvStage::stage
// so that a record's bytes and its memory image come from the same quantisation.
static EnvImage make_image(PyObject *rec) {
  EnvImage img;
  py::object samples = envelope_samples(rec);
  py::object quant = cfg(st().n.envelope_quant);
  py::object dtype = cfg(st().n.envelope_dtype);
  int r = PyObject_IsInstance(samples.ptr(), st().np_ndarray);
  if (r < 0) throw py::error_already_set();
  if (r && quantise_fast(rec, samples.ptr(), quant.ptr(), dtype.ptr(), img.samples)) {
    img.have_samples = true;
    return img;
  }
  img.raw = quantise_generic(rec, samples.ptr(), quant.ptr(), dtype.ptr());
  return img;
}

py::bytes envelope_bytes(PyObject *rec) {
  EnvImage img = make_image(rec);
  // The generic image is already bytes in the configured dtype and is returned as it is; fast
  // samples are written out below, two bytes each.
  if (!img.have_samples) return img.raw;
  std::string out(img.samples.size() * 2, '\0');
  for (std::size_t i = 0; i < img.samples.size(); ++i)
    core::put_le(reinterpret_cast<std::uint8_t *>(&out[2 * i]), static_cast<std::uint16_t>(img.samples[i]), 2);
  return py::bytes(out);
}

// Rounds a byte count up to a multiple of envelope_step. With 100 bytes and a step of 64: 100 + 64
// - 1 = 163, floor-divided by 64 is 2, times 64 is 128; a count of 128 stays 128.
py::object align_envelope_step(PyObject *nbytes) {
  py::object step = cfg(st().n.envelope_step);
  std::int64_t a, b, r;
  if (exact_int(nbytes, a) && exact_int(step.ptr(), b) && core::align_up(a, b, r))
    return steal(PyLong_FromLongLong(r));
  // Steps or counts that are not exact ints, or that align_up declines, go through Python's own
  // arithmetic, so its errors propagate and large ints do not overflow.
  py::object one = steal(PyLong_FromLong(1));
  py::object t = steal(PyNumber_Add(nbytes, step.ptr()));
  t = steal(PyNumber_Subtract(t.ptr(), one.ptr()));
  t = steal(PyNumber_FloorDivide(t.ptr(), step.ptr()));
  t = steal(PyNumber_Multiply(t.ptr(), step.ptr()));
  return steal(PyNumber_Long(t.ptr()));
}

namespace {

// Envelope bytes in the envelope_dtype setting, read back as int16 samples.
void raw_to_int16(PyObject *rec, const py::bytes &raw, std::vector<std::int16_t> &out) {
  py::object dtype = cfg(st().n.envelope_dtype);
  const Py_ssize_t nbytes = PyBytes_GET_SIZE(raw.ptr());
  if (nbytes % 2 != 0)
    raise(PyExc_ValueError, "envelope image of " + repr_of(rec) + " has " + std::to_string(nbytes) +
                                " bytes, not a whole number of 16-bit samples");
  // The bytes are read in the configured dtype to count its values: memory needs one value per 16
  // bits, so 100 bytes of a four-byte type give 25 values for 50 samples and are refused below.
  py::object vals = np_attr("frombuffer")(raw, py::arg("dtype") = dtype);
  const Py_ssize_t count = PyObject_Length(vals.ptr());
  if (count < 0) throw py::error_already_set();
  if (count != nbytes / 2)
    raise(PyExc_ValueError, "envelope image of " + repr_of(rec) + " holds " + std::to_string(count) +
                                " values for " + std::to_string(nbytes / 2) + " memory samples");
  if (is_int16_dtype(dtype.ptr())) {
    out.resize(static_cast<std::size_t>(count));
    // Each pair is joined low byte first, whatever the host's byte order: FE FF gives 0xFFFE,
    // which as int16 is -2.
    const auto *b = reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(raw.ptr()));
    for (Py_ssize_t i = 0; i < count; ++i)
      out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    return;
  }
  py::object one = steal(PyLong_FromLong(1));
  py::bytes conv = quantise_generic(rec, vals.ptr(), one.ptr(), st().np_int16);
  raw_to_int16(rec, conv, out);  // now int16
}

std::vector<std::int16_t> head_samples() {
  py::object head = cfg(st().n.envelope_head);
  // Any array-like is accepted and flattened, so the length check below is on the total number of
  // values.
  py::object arr = np_attr("asarray")(head).attr("ravel")();
  const Py_ssize_t n = PyObject_Length(arr.ptr());
  if (n < 0) throw py::error_already_set();
  if (n != 16)
    raise(PyExc_ValueError, "envelope_head must hold 16 samples, got " + std::to_string(n));
  std::vector<std::int16_t> out(16);
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object v = steal(PySequence_GetItem(arr.ptr(), i));
    // PyNumber_Index takes integers and refuses floats, so a head value of 3.5 raises an error
    // instead of being cut to 3.
    py::object iv = steal(PyNumber_Index(v.ptr()));
    long x = PyLong_AsLong(iv.ptr());
    // -1 is also a valid head sample, so the error indicator has to be asked as well.
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (x < -32768 || x > 32767)
      raise(PyExc_ValueError, "envelope_head sample " + std::to_string(i) + " is " + std::to_string(x) +
                                  ", outside int16");
    out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(x);
  }
  return out;
}

std::size_t memory_samples(PyObject *memory, bool writable) {
  Py_buffer view;
  // PyBUF_FORMAT makes the exporter report its element type; without it `format` may be null and
  // the int16 test below could not pass.
  int flags = PyBUF_FORMAT | PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
  if (PyObject_GetBuffer(memory, &view, flags) < 0) {
    PyErr_Clear();
    raise(PyExc_TypeError, "envelope memory must be a writable one-dimensional int16 array");
  }
  // The item size alone would let uint16 through, so the format must also name a signed 16-bit
  // type. All that is needed is read out before the release, which comes before the raise so that
  // no export is left behind.
  const bool ok = view.ndim == 1 && view.itemsize == 2 && view.format &&
                  (std::strcmp(view.format, "h") == 0 || std::strcmp(view.format, "<h") == 0 ||
                   std::strcmp(view.format, "=h") == 0);
  const std::size_t n = static_cast<std::size_t>(view.len / 2);
  PyBuffer_Release(&view);
  if (!ok) raise(PyExc_TypeError, "envelope memory must be a writable one-dimensional int16 array");
  return n;
}

}  // namespace

// Builds the whole memory image aside and notes each record's future slice; the caller's array and
// the records' slice attributes are left alone until commit(), so a failure here needs no undoing
// of either.
void EnvStage::stage(PyObject *memory_array, const std::vector<py::object> &envelopes) {
  memory = py::reinterpret_borrow<py::object>(memory_array);
  const std::size_t total = memory_samples(memory_array, true);
  std::vector<std::int16_t> head = head_samples();
  // Checked before the image is built, because the head is handed to its constructor as its
  // opening contents.
  if (total < head.size())
    raise(PyExc_ValueError, "envelope memory of " + std::to_string(total) + " samples cannot hold the head");
  image = std::make_unique<core::EnvelopeImage>(total, head.data(), head.size());
  std::vector<std::int16_t> samples;
  for (const py::object &rec : envelopes) {
    EnvImage img;
    if (exact_kind(rec.ptr()) == K_ENVELOP) {
      img = make_image(rec.ptr());
    } else {
      // Any other kind of record is asked for its own bytes, so a user's __bytes__ decides what is
      // placed.
      img.raw = steal(PyObject_Bytes(rec.ptr()));
    }
    const std::vector<std::int16_t> *src = &img.samples;
    std::int64_t nbytes;
    if (img.have_samples) {
      nbytes = static_cast<std::int64_t>(img.samples.size()) * 2;
    } else {
      // The byte count is that of the record's own image, taken before conversion; raw_to_int16
      // also checks that it is a whole number of 16-bit samples.
      nbytes = PyBytes_GET_SIZE(img.raw.ptr());
      raw_to_int16(rec.ptr(), img.raw, samples);
      src = &samples;
    }
    // the end address follows the alignment rule of _align_envelope_step
    py::object nb = steal(PyLong_FromLongLong(nbytes));
    py::object aligned_o = align_envelope_step(nb.ptr());
    std::int64_t aligned;
    // The aligned size must cover the envelope and end on a sample boundary. For 100 bytes a step
    // of 3 gives 102, which is accepted; a step of 7 gives 105, which is odd and refused.
    if (!exact_int(aligned_o.ptr(), aligned) || aligned < nbytes || aligned % 2 != 0)
      raise(PyExc_ValueError, "envelope_step " + str_of(cfg(st().n.envelope_step).ptr()) +
                                  " does not give an aligned envelope address");
    std::int64_t start = 0, stop = 0;
    std::int16_t *dst = nullptr;
    // Read before place() is called, so that the overflow message names the address at which this
    // envelope was to start.
    const std::int64_t address = image->address();
    auto placed = image->place(nbytes, aligned, start, stop, dst);
    if (placed == core::EnvelopeImage::Place::overflow)
      raise(PyExc_ValueError, "envelope " + str_of(rt::attr(rec.ptr(), st().n.tag).ptr()) + " of " +
                                  std::to_string(nbytes / 2) + " samples does not fit at data address " +
                                  std::to_string(address) + ": the data area holds " +
                                  std::to_string(image->data_samples()) + " samples");
    if (placed != core::EnvelopeImage::Place::ok)
      raise(PyExc_ValueError, "envelope image of " + std::to_string(nbytes) + " bytes cannot be placed");
    std::copy(src->begin(), src->end(), dst);
    // The step field of the slice carries the envelope's byte length before alignment, so the
    // padding can be told from the samples.
    py::object sl = steal(PySlice_New(steal(PyLong_FromLongLong(start)).ptr(), steal(PyLong_FromLongLong(stop)).ptr(),
                                      nb.ptr()));
    // Kept in placement order together with the record, which also keeps the record alive until
    // commit() sets the attribute.
    slices.emplace_back(rec, sl);
    // Two envelopes with the same tag are both placed, but the later one takes over the entry in
    // `symbol`.
    if (PyDict_SetItem(symbol.ptr(), rt::attr(rec.ptr(), st().n.tag).ptr(), rec.ptr()) < 0) throw py::error_already_set();
  }
}

void EnvStage::commit() {
  // The buffer is taken first and the slices set next, each undone on
  // failure; the memory is written last, by a copy that cannot fail, so a
  // failed commit leaves both the memory and the slices as they were.
  Py_buffer view;
  // stage() must have succeeded first, since it sets `memory` and `image`. The array is asked for
  // again here rather than held exported in between.
  if (PyObject_GetBuffer(memory.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
  const PyObject *name = st().n.envelop_slice;
  std::vector<py::object> old;
  old.reserve(slices.size());
  try {
    for (auto &p : slices) {
      // The old value is saved before the new one is set, so old[i] belongs to slices[i], and a
      // record whose setter failed halfway is restored along with those before it.
      old.push_back(rt::attr(p.first.ptr(), const_cast<PyObject *>(name)));
      rt::set_attr(p.first.ptr(), const_cast<PyObject *>(name), p.second.ptr());
    }
  } catch (...) {
    PyBuffer_Release(&view);
    // Uses the plain C call and ignores its result: one record that cannot be restored does not
    // stop the others, nor replace the error being reported.
    for (std::size_t i = 0; i < old.size(); ++i)
      PyObject_SetAttr(slices[i].first.ptr(), const_cast<PyObject *>(name), old[i].ptr());
    // Clears what the undoing may have raised; the original error travels in the C++ exception, so
    // the rethrow still delivers it.
    PyErr_Clear();
    throw;
  }
  // Python code run by the setters may have resized the array: copy no
  // more than it now holds.
  const auto &src = image->samples();
  const std::size_t n = std::min(src.size(), static_cast<std::size_t>(view.len / 2));
  std::memcpy(view.buf, src.data(), n * 2);
  PyBuffer_Release(&view);
}

}  // namespace velmora::bind::cmdforge
