// Data-definition IR: envelopes, arbitrary waveforms, demodulation waves,
// waveforms and frequency lists.
#include <cmath>
#include <cstring>

#include "ir_module.h"
#include "runtime/py/pymethod.h"
#include "names.h"

namespace velmora::ir {

namespace {

// Returns a new reference that is never released. Callers keep it in a function-local static, so
// each lookup runs once; if it throws, the static stays uninitialised and the next call tries
// again.
PyObject *np_attr(const char *name) {
  PyObject *r = PyObject_GetAttrString(shared().numpy, name);
  if (!r) throw py::error_already_set();
  return r;  // kept
}

[[noreturn]] void assembly_error(const std::string &msg) {
  PyErr_SetString(shared().assembly_error, msg.c_str());
  throw py::error_already_set();
}

// The name is that of the object's own type, so for a Python subclass the error messages show the
// subclass name.
std::string type_name(PyObject *o) {
  py::object n = py::reinterpret_steal<py::object>(PyType_GetName(Py_TYPE(o)));
  if (!n) throw py::error_already_set();
  return py::str(n);
}

py::object config(PyObject *name) {
  PyObject *v = PyDict_Check(shared().global_config) ? PyDict_GetItemWithError(shared().global_config, name) : nullptr;
  if (!v) {
    // A null result means either a missing key or an error raised during the lookup. Only the
    // first gets a KeyError; an error already set is passed on unchanged. A global_config that is
    // no dict also ends in the KeyError.
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(v);
}

// The C++ image: an exact float64 ndarray, exact int/float factor, int16.
bool fast_image(PyObject *env, py::handle quant, PyObject *dtype, const std::string &cls, py::object &out) {
  // Returns false, with no Python error pending, when the input is not of the kind handled here,
  // and image() then turns to numpy_image. It throws only for a sample out of range or a failed
  // allocation.
  static PyObject *ndarray = np_attr("ndarray");
  static PyObject *int16 = np_attr("int16");
  // The type must be ndarray itself, since a subclass may define its own multiplication. The dtype
  // is compared by identity with the numpy.int16 class, so the string "int16" or a numpy.dtype
  // object takes the numpy route although it means the same type.
  if (Py_TYPE(env) != reinterpret_cast<PyTypeObject *>(ndarray) || dtype != int16) return false;
  double q;
  PyObject *qo = quant.ptr();
  if (PyFloat_CheckExact(qo)) {
    q = PyFloat_AS_DOUBLE(qo);
  } else if (PyLong_CheckExact(qo)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(qo, &overflow);
    // Integers up to 2^53 in size convert to double exactly. A larger factor could be rounded, so
    // it goes to the numpy route.
    if (overflow || v > (1LL << 53) || v < -(1LL << 53)) {
      PyErr_Clear();
      return false;
    }
    q = static_cast<double>(v);
  } else {
    return false;
  }
  Py_buffer view;
  // An array that is not C-contiguous, such as a[::2], cannot supply this view. The error is
  // cleared and numpy does the work, as the loop below steps through plain memory 8 bytes at a
  // time.
  if (PyObject_GetBuffer(env, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
    PyErr_Clear();
    return false;
  }
  // Samples in big-endian order have the format ">d" and are not accepted, because the loop copies
  // the bytes without swapping them.
  bool is_double = view.itemsize == 8 && view.format &&
                   (std::strcmp(view.format, "d") == 0 || std::strcmp(view.format, "<d") == 0 ||
                    std::strcmp(view.format, "=d") == 0);
  if (!is_double) {
    PyBuffer_Release(&view);
    return false;
  }
  Py_ssize_t n = view.len / 8;
  // Two bytes per sample, not yet initialised. The loop writes every one of them before the object
  // is handed out, and both error exits release it or never had it.
  PyObject *bytes = PyBytes_FromStringAndSize(nullptr, n * 2);
  if (!bytes) {
    PyBuffer_Release(&view);
    throw py::error_already_set();
  }
  const auto *src = static_cast<const char *>(view.buf);
  char *dst = PyBytes_AS_STRING(bytes);
  for (Py_ssize_t i = 0; i < n; ++i) {
    double x;
    // memcpy makes no demand on the alignment of either buffer, which a cast to double or int16_t
    // pointers would.
    std::memcpy(&x, src + 8 * i, 8);
    // With a factor of 32767, a sample of 0.5 gives 16383.5 and is stored as 16383. The open
    // bounds follow from truncation: 32767.9 still becomes 32767 and -32768.9 becomes -32768,
    // while 32768.0 and -32769.0 are refused.
    double s = x * q;
    // The conversion truncates toward zero: refuse what does not truncate into int16.
    if (!std::isfinite(s) || s <= -32769.0 || s >= 32768.0) {
      // assembly_error does not return, so the view and the unfinished bytes object must be
      // released before it is called.
      PyBuffer_Release(&view);
      Py_DECREF(bytes);
      assembly_error("The samples of " + cls + ".envelope must be finite and fit envelope_dtype after scaling by "
                     "envelope_quant (sample " + std::to_string(i) + ")");
    }
    auto v = static_cast<std::int16_t>(std::trunc(s));  // in range: checked above
    std::memcpy(dst + 2 * i, &v, 2);
  }
  PyBuffer_Release(&view);
  out = py::reinterpret_steal<py::object>(bytes);
  return true;
}

// The general image through numpy, with the same refusals.
py::object numpy_image(py::handle env, py::handle quant, py::handle dtype, const std::string &cls) {
  py::object np = py::reinterpret_borrow<py::object>(shared().numpy);
  py::object scaled = mul(env, quant);
  // Turns whatever form envelope_dtype was configured in, a class, a string or a dtype, into a
  // dtype object whose kind can be tested.
  py::object dt = np.attr("dtype")(dtype);
  {
    // Only integer, floating and complex element types hold scaled samples
    // (object or bool elements would give pointers or truth values).
    const std::string dk = py::str(dt.attr("kind"));
    if (dk != "i" && dk != "u" && dk != "f" && dk != "c")
      assembly_error("The samples of " + cls + ".envelope cannot be stored as envelope_dtype " +
                     std::string(py::str(dt)) + " (an integer or floating type is needed)");
  }
  // Two names are carried from here: arr is what the range test looks at and scaled is what gets
  // converted at the end. Steps that replace the samples must update both, or the test would cover
  // other values than those stored.
  py::object arr = np.attr("asarray")(scaled);
  // Complex samples: envelope memory holds real ones. Imaginary parts that
  // are all zero are dropped (the real part is the sample); any other is
  // refused, never dropped without a word.
  if (std::string(py::str(arr.attr("dtype").attr("kind"))) == "c") {
    // The imaginary parts are taken from the envelope before scaling. flatnonzero gives positions
    // in the flattened array, so its first entry names the first offending sample and its length
    // is their number.
    py::object nonzero = np.attr("flatnonzero")(np.attr("imag")(np.attr("asarray")(env)));
    if (py::len(nonzero) > 0)
      assembly_error("The samples of " + cls + ".envelope must be real: sample " +
                     std::string(py::str(nonzero[py::int_(0)])) + " has a non-zero imaginary part (" +
                     std::to_string(py::len(nonzero)) +
                     " samples do); give I and Q as two blocks, IREnvelope(envelope_i, envelope_q)");
    scaled = arr.attr("real");
    arr = scaled;
  }
  // An integer product wraps around silently in numpy (int16 samples times
  // 16383 stay int16): take the exact products as Python integers instead,
  // so that the range test sees the true scaled values.
  const std::string product_kind = py::str(arr.attr("dtype").attr("kind"));
  // For example, an int16 sample of 3 times 16383 is 49149, which wraps to -16387 and would pass
  // an int16 range test. As Python integers the product stays 49149 and is refused.
  const bool exact_ints = product_kind == "i" || product_kind == "u";
  if (exact_ints) {
    py::object obj = np.attr("object_");
    py::object as_ints = np.attr("asarray")(env).attr("astype")(obj);
    py::object q = np.attr("asarray")(quant).attr("astype")(obj);
    // numpy returns a bare Python int for the product of two zero-dimensional object arrays.
    // asarray makes it an array again, so that size, min and max below work.
    arr = np.attr("asarray")(np.attr("multiply")(as_ints, q), obj);  // asarray(a, dtype)
    scaled = arr;
  }
  // min() and max() raise on an empty array, so the test is skipped for one and the result is
  // empty bytes.
  if (py::int_(arr.attr("size")).cast<long long>() > 0) {
    const bool integral = np.attr("issubdtype")(dt, np.attr("integer")).cast<bool>();
    // iinfo covers signed and unsigned integer types, finfo the floating and complex ones.
    py::object info = integral ? np.attr("iinfo")(dt) : np.attr("finfo")(dt);
    bool inside;
    if (exact_ints) {
      // Python integers: compared exactly (the float bound as a Python float).
      py::object lo = info.attr("min"), hi = info.attr("max");
      if (!integral) {
        lo = py::float_(lo);
        hi = py::float_(hi);
      }
      inside = (arr.attr("min")() >= lo) && (arr.attr("max")() <= hi);
    } else {
      // The values the conversion sees: the real part of complex samples, a
      // float view of object or other non-numeric samples.
      py::object vals = arr;
      if (product_kind == "c")
        vals = arr.attr("real");
      else if (product_kind != "b" && product_kind != "f")
        vals = arr.attr("astype")(np.attr("float64"));
      bool finite = np.attr("isfinite")(vals).attr("all")().cast<bool>();
      // An integer conversion truncates toward zero: compare what it keeps.
      if (integral && finite) vals = np.attr("trunc")(vals);
      // finite comes first so that NaN or infinity is refused without reaching the comparisons.
      // For int16, 32767.6 has become 32767 by now and fits. A floating target is compared without
      // truncation, so 1e39 is refused for float32.
      inside = finite && (vals.attr("min")() >= info.attr("min")) && (vals.attr("max")() <= info.attr("max"));
    }
    if (!inside)
      assembly_error("The samples of " + cls +
                     ".envelope must be finite and fit envelope_dtype after scaling by envelope_quant");
  }
  // The values are known to be in range here, so this conversion only truncates or rounds them.
  // tobytes lays them out in C order, like the fast image.
  return scaled.attr("astype")(dt).attr("tobytes")();
}

// obj.name; where obj has no such attribute, the AttributeError that
// `explain()` sets (saying what the value should be) instead of the bare one.
template <class Explain>
py::object attr_or_explain(PyObject *obj, PyObject *name, Explain explain) {
  PyObject *found = PyObject_GetAttr(obj, name);
  if (found) return py::reinterpret_steal<py::object>(found);
  // Errors other than AttributeError pass through unchanged. An AttributeError raised inside a
  // property of obj is replaced too.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  // explain() may run Python code, such as the repr of a name, which must not start with an error
  // pending. It has to set an error itself, because the throw after it relies on one.
  PyErr_Clear();
  explain();
  throw py::error_already_set();
}

}  // namespace

// Holds the samples unscaled as envelope; image() scales and converts them on demand. The work is
// split between get_envelope, which stores the blocks, and image, which reads them back.
struct IREnvelope : PreIR {
  static constexpr Kind kind = Kind::IREnvelope;
  static void init(IRBase &self, Args &a) {
    py::object ei = a.get<0>();
    py::object eq = a.get<1>();  // amp, the third, is accepted and ignored
    a.init_bases();
    // Plain objects take the direct C++ call. Others go through the Python attribute
    // _get_envelope, so that an override in a subclass takes effect.
    if (self.plain()) {
      get_envelope(self, ei, eq);
    } else {
      py::object r = op(PyObject_CallMethodObjArgs(self.self, k()._get_envelope, ei.ptr(), eq.ptr(), nullptr));
    }
    py::object slice = op(PySlice_New(pyint(0).ptr(), pyint(2).ptr(), pyint(1).ptr()));
    self.set(k().envelope_slice, slice);
  }
  // With no second block the envelope is the first block itself, marked as ndarray. With two, they
  // are joined end to end and marked as complex: [1, 2] and [3, 4] give [1, 2, 3, 4], not two
  // complex samples.
  static void get_envelope(const IRBase &self, py::handle ei, py::handle eq) {
    if (eq.is_none()) {
      self.set(k().envelope_type, py::handle(k().ndarray_));
      self.set(k().envelope, ei);
      return;
    }
    static PyObject *concatenate = np_attr("concatenate");
    py::object joined = op(PyObject_CallOneArg(concatenate, py::make_tuple(ei, eq).ptr()));
    self.set(k().envelope_type, py::handle(k().complex_));
    self.set(k().envelope, joined);
  }
  // Counts stored samples, so an envelope made of two blocks of 100 has length 200.
  Py_ssize_t length() const override {
    py::object samples = get(k().envelope);
    py::object n = attr_or_explain(samples.ptr(), k().size, [&] {
      PyErr_Format(PyExc_AttributeError,
                   "the envelope's samples are a %s, not an array: an envelope holds a numpy array of samples "
                   "(-1 to 1 at 8e9 samples per second), for example ov.ins_envelope(np.array(samples))",
                   Py_TYPE(samples.ptr())->tp_name);
    });
    Py_ssize_t r = PyNumber_AsSsize_t(n.ptr(), PyExc_OverflowError);
    // -1 is both a possible value and the error signal, so the pending error decides. A genuine
    // negative size is refused on the next line.
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (r < 0) raise(PyExc_ValueError, "__len__() should return >= 0");
    return r;
  }
  py::object repr() const override {
    py::object tag = get(k().tag);
    // "%U" below needs a str, so a tag of any other type, None included, is refused with Python's
    // wording for a failed string concatenation.
    if (!PyUnicode_Check(tag.ptr())) {
      PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(tag.ptr())->tp_name);
      throw py::error_already_set();
    }
    // This is the size of the unscaled samples in memory: 100 float64 samples show 800, while
    // their int16 image takes 200 bytes.
    py::object nbytes = py::str(get(k().envelope).attr(py::handle(k().nbytes)));
    py::object name = op(PyType_GetName(Py_TYPE(self)));
    return op(PyUnicode_FromFormat("<%U: %U>: %U", name.ptr(), tag.ptr(), nbytes.ptr()));
  }
  py::object image() const {
    static PyObject *ndarray = np_attr("ndarray");
    std::string cls = type_name(self);
    py::object env = get(k().envelope);
    // Instances of ndarray subclasses pass this test. fast_image declines them and they go through
    // numpy_image.
    int is_array = PyObject_IsInstance(env.ptr(), ndarray);
    if (is_array < 0) throw py::error_already_set();
    if (!is_array) assembly_error("The type of " + cls + ".envelop must be one of np.ndarray or wf.Waveform");
    // Factor and type are read from global_config on each call, so a changed setting applies to
    // the next image of an existing envelope.
    py::object quant = config(k().envelope_quant);
    py::object dtype = config(k().envelope_dtype);
    py::object out;
    if (fast_image(env.ptr(), quant, dtype.ptr(), cls, out)) return out;
    return numpy_image(env, quant, dtype, cls);
  }
};

// The name is checked before init_bases and before any attribute is set. wave_type is copied from
// the samples' dtype, so a plain list of numbers is refused at construction.
struct IRArbWaveform : PreIR {
  static constexpr Kind kind = Kind::IRArbWaveform;
  static void init(IRBase &self, Args &a) {
    py::object name = a.get<0>(), waveform = a.get<1>();
    velmora::rt::require_exact(name, &PyUnicode_Type, "name", "str");
    a.init_bases();
    self.set(k().name, name);
    self.set(k().waveform, waveform);
    py::object dtype = attr_or_explain(waveform.ptr(), k().dtype, [&] {
      PyErr_Format(PyExc_AttributeError,
                   "the waveform %R is a %.200s, which has no dtype: a waveform is a numpy array of samples "
                   "(np.array(samples))",
                   name.ptr(), Py_TYPE(waveform.ptr())->tp_name);
    });
    self.set(k().wave_type, dtype);
    // offset and step are starting values, the same for each new waveform and not taken from the
    // arguments.
    self.set(k().offset, pyint(0));
    self.set(k().step, pyint(32768));
  }
};

struct IRDemodule : PreIR {
  static constexpr Kind kind = Kind::IRDemodule;
  static void init(IRBase &self, Args &a) {
    py::object wave = a.get<0>();
    a.init_bases();
    self.set(k().wave, wave);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
};

struct IRWaveform : PreIR {
  static constexpr Kind kind = Kind::IRWaveform;
  static void init(IRBase &self, Args &a) {
    py::object wave = a.get<0>();
    a.init_bases();
    self.set(k().wave, wave);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  // The text is only the shape of the wave, with no mnemonic: a one-dimensional array of 1000
  // samples gives "(1000,)". A wave without a shape fails here, not at construction.
  py::object pack_cmd() override { return py::str(get(k().wave).attr(py::handle(k().shape))); }
};

// The type of freq_list is checked before init_bases, so a refused argument leaves no attribute
// behind.
struct IRFreqlist : PreIR {
  static constexpr Kind kind = Kind::IRFreqlist;
  static void init(IRBase &self, Args &a) {
    py::object freq_list = a.get<0>();
    velmora::rt::require_exact(freq_list, &PyList_Type, "freq_list", "list");
    a.init_bases();
    self.set(k().freq_list, freq_list);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
};

namespace {
// The order of names here fixes the positions that get_envelope reads: 0 for envelope_i, 1 for
// envelope_q.
const Signature kGetEnvelope{"_get_envelope", "$self, envelope_i, envelope_q=None",
                             "Set envelope_type and envelope from the blocks."};
PyObject *get_envelope(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  // The body reports errors by throwing, and a C++ exception must not unwind through the
  // interpreter's C frames, so it runs inside guarded.
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kGetEnvelope.bind(args, nargs, kwnames);
    IRBase *p = cpp(self);
    if (!p) throw py::type_error("_get_envelope needs an IREnvelope object");
    IREnvelope::get_envelope(*p, py::reinterpret_borrow<py::object>(a.get(0)),
                             py::reinterpret_borrow<py::object>(a.get(1)));
    Py_RETURN_NONE;
  });
}
// Python keeps a pointer to the method definition, so it must live as long as the class. It is
// built from kGetEnvelope and therefore has to stay below it, as variables in a source file are
// initialised in order.
PyMethodDef md_get_envelope = kGetEnvelope.def(VELMORA_FN(get_envelope), METH_FASTCALL | METH_KEYWORDS);

const Signature kBytes{"__bytes__", "$self", "The envelope memory image: samples x envelope_quant as envelope_dtype."};
py::object envelope_bytes(py::handle self) {
  // dynamic_cast of a null pointer gives null, so an object with no C++ part and an IR object of
  // another class both end in the TypeError below.
  auto *p = dynamic_cast<IREnvelope *>(cpp(self.ptr()));
  if (!p) throw py::type_error("__bytes__ needs an IREnvelope object");
  return p->image();
}
PyMethodDef md_bytes = method_def<envelope_bytes, kBytes>();
}  // namespace

void bind_data(py::module_ &m) {
  bind_ir<IRArbWaveform, PreIR>(m);
  auto env = bind_ir<IREnvelope, PreIR>(m);
  // This is the method that init finds on objects that are not plain when no subclass overrides
  // it.
  add_method(env, &md_get_envelope);
  add_method(env, &md_bytes);
  bind_ir<IRDemodule, PreIR>(m);
  bind_ir<IRWaveform, PreIR>(m);
  bind_ir<IRFreqlist, PreIR>(m);
}

}  // namespace velmora::ir
