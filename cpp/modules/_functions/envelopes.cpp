// Envelope, waveform and play functions: envelopes from samples or from a
// standard shape (the waveform package's when it is present; the Gaussian
// computed here when it is not), named arbitrary waveforms, and their plays.
#include <cmath>
#include <cstdint>
#include <string>

#include "convert.h"
#include "core/brisq/gaussian.h"
#include "core/numeric.h"
#include "functions.h"
#include "runtime/py/helpers.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::_functions {

namespace {

// Sets the Python error before throwing, because error_already_set picks up the pending exception.
[[noreturn]] void raise_no_package() {
  PyErr_SetString(PyExc_RuntimeError,
                  "This interface depends on the waveforms library, which can be installed using the \"pip install "
                  "waveforms\" command");
  throw py::error_already_set();
}

// wf.<shape>(width) >> width * 0.5, from 0 to width, sampled at srate.
py::object packaged_shape(PyObject *shape, PyObject *width, PyObject *srate) {
  py::object wf = global(st().n.wf);
  py::object make = rt::attr(wf, shape);
  py::object form = call(make.ptr(), {width});
  // PyFloat_AS_DOUBLE does no type check, so width must already be a float object; the callers
  // pass the result of number_float. For a width of 100 ns the shape is shifted by 50 ns and then
  // sampled from 0 to 100 ns.
  py::object half = rt::steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(width) * 0.5));
  py::object shifted = rt::steal(PyNumber_Rshift(form.ptr(), half.ptr()));
  py::object zero = rt::pyint(0);
  // The range has to be set on the shifted form before its sample method is called, since that
  // call is given the rate alone.
  rt::set_attr(shifted.ptr(), st().n.start, zero.ptr());
  rt::set_attr(shifted.ptr(), st().n.stop, width);
  py::object sample = rt::attr(shifted.ptr(), st().n.sample);
  py::object samples = call(sample.ptr(), {srate});
  return make_ir("IREnvelope", {samples.ptr()});
}

// width * srate + 1 as the interpreter works it out, as a double.
double sample_count_sum(PyObject *width, PyObject *srate) {
  double rate;
  // Both routes multiply first and add 1 afterwards, so they round in the same order. A width of
  // 1e-7 at 8e9 gives 800 + 1 = 801. The slower route leaves the arithmetic to srate's own
  // operators, which may raise.
  if (rt::exact_arith_double(srate, rate)) return PyFloat_AS_DOUBLE(width) * rate + 1.0;
  py::object product = rt::steal(PyNumber_Multiply(width, srate));
  py::object one = rt::pyint(1);
  py::object sum = rt::steal(PyNumber_Add(product.ptr(), one.ptr()));
  double d = PyFloat_AsDouble(sum.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

// The Gaussian of `width` seconds at `srate`, computed here.
py::object gaussian_samples(PyObject *width, PyObject *srate) {
  std::int64_t count = 0;
  const double sum = sample_count_sum(width, srate);
  // Each status that is not ok needs its own Python error, because count is used below as an array
  // length. The first two messages are those int() gives for NaN and infinity.
  switch (num::round_to_int64(sum, count)) {
    case num::IntStatus::ok:
      break;
    case num::IntStatus::nan:
      PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
      throw py::error_already_set();
    case num::IntStatus::inf:
      PyErr_SetString(PyExc_OverflowError, "cannot convert float infinity to integer");
      throw py::error_already_set();
    case num::IntStatus::too_big:
      // The sign decides the error: a huge positive sum is a memory problem, whereas a huge
      // negative one, such as a width of -1e12 s at 8e9, is a negative count. Its true value does
      // not fit in 64 bits, so the message shows -1 for it.
      if (sum > 0) {
        PyErr_SetString(PyExc_MemoryError, "too many samples for one envelope");
        throw py::error_already_set();
      }
      count = -1;  // refused as a negative count below
      break;
  }
  if (count < 0) {
    PyErr_SetString(PyExc_ValueError,
                    ("Number of samples, " + std::to_string(count) + ", must be non-negative.").c_str());
    throw py::error_already_set();
  }
  // Keeps count * sizeof(double) within Py_ssize_t, which the byte-length comparison further down
  // relies on to avoid signed overflow. A count of zero passes and yields an empty array.
  if (static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(double)) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
  py::object n = rt::pyint(count);
  py::object arr = call(st().numpy_zeros, {n.ptr()});
  Py_buffer view;
  // The buffer is requested as contiguous and writable, so the fill can treat it as a plain C
  // array of doubles. From here until PyBuffer_Release nothing may throw, or the array would stay
  // locked by the open view.
  if (PyObject_GetBuffer(arr.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE | PyBUF_FORMAT) < 0) throw py::error_already_set();
  // The length, item size and format "d" are all checked before the cast to double *, since
  // writing through a mismatched layout would corrupt memory. view.format has to be read before
  // the release.
  const bool fits = view.len == static_cast<Py_ssize_t>(count * static_cast<std::int64_t>(sizeof(double))) &&
                    view.itemsize == static_cast<Py_ssize_t>(sizeof(double)) && view.format &&
                    std::string(view.format) == "d";
  if (fits) velmora::brisq::gaussian_fill(PyFloat_AS_DOUBLE(width), count, static_cast<double *>(view.buf));
  PyBuffer_Release(&view);
  // The verdict is kept in fits so that the view is released on both paths before the error is
  // raised.
  if (!fits) {
    PyErr_SetString(PyExc_RuntimeError, "the sample array has an unexpected layout");
    throw py::error_already_set();
  }
  return arr;
}

// Complex samples keep only their real part in envelope memory: an array of
// complex samples is taken when every imaginary part is zero and refused
// otherwise (I and Q samples belong in two blocks of their own).
void refuse_imaginary_samples(PyObject *samples) {
  // The import runs once, on first use. If it throws, the static stays uninitialised and the next
  // call tries again.
  static PyObject *const numpy = [] {
    PyObject *m = PyImport_ImportModule("numpy");
    if (!m) throw py::error_already_set();
    return m;  // kept for the life of the process
  }();
  // This asks about the type of the samples, not their values, so a complex array whose imaginary
  // parts are all zero goes on to the value check below, while real input returns at once.
  py::object is_complex = rt::steal(PyObject_CallMethod(numpy, "iscomplexobj", "O", samples));
  if (!rt::truth(is_complex)) return;
  py::object imag = rt::steal(PyObject_CallMethod(numpy, "imag", "O", samples));
  // ins_envelope calls this before its shape check, so the samples may still have several
  // dimensions. Flattening gives every sample a single index, which the error message can then
  // report.
  py::object flat = rt::steal(PyObject_CallMethod(numpy, "ravel", "O", imag.ptr()));
  py::object nonzero = rt::steal(PyObject_CallMethod(numpy, "flatnonzero", "O", flat.ptr()));
  const Py_ssize_t count = PyObject_Length(nonzero.ptr());
  if (count < 0) throw py::error_already_set();
  // NaN counts as nonzero, so a NaN imaginary part is refused too. For [1+0j, 2+0.5j] the count is
  // 1, the first index is 1 and the value reported is 0.5.
  if (count == 0) return;
  py::object first = rt::steal(PySequence_GetItem(nonzero.ptr(), 0));
  py::object value = rt::steal(PyObject_GetItem(flat.ptr(), first.ptr()));
  // item() turns the numpy scalar into a Python float, so that %R prints 0.5 and not a form with
  // the numpy type around it.
  py::object shown = rt::steal(PyObject_CallMethod(value.ptr(), "item", nullptr));
  PyErr_Format(PyExc_ValueError,
               "ins_envelope: sample %S has the imaginary part %R (%zd of the samples are not real); an "
               "envelope holds real samples only: pass the real part (samples.real) to keep I alone",
               first.ptr(), shown.ptr(), count);
  throw py::error_already_set();
}

// An array of samples is one row: an array of another number of dimensions
// (I and Q stacked, a column, one number) is refused, never flattened into
// one longer envelope or waveform. `what` names the array ("the samples",
// "the waveform \"a\"").
void require_one_row(PyObject *samples, const char *fn, PyObject *what, const char *instead) {
  // Only numpy arrays are judged here; a list or other object gives an empty shape and passes on
  // to the caller. A zero-dimensional array gives "()" and is refused.
  const std::string shape = shape_unless(samples, 1);
  if (shape.empty()) return;
  PyErr_Format(PyExc_ValueError,
               "ov.%s: %U is an array of shape %s, not one row of samples: it holds a one-dimensional array "
               "(samples = np.array([...])); %s",
               fn, what, shape.c_str(), instead);
  throw py::error_already_set();
}

// Refuses an instance of the IR class named `cls` (of the module namespace)
// with `message`: what the other play function plays.
void refuse_played_elsewhere(PyObject *x, const char *cls, const char *message) {
  // The class is looked up by name on each call, and instances of its subclasses are refused as
  // well.
  py::object type = global(cls);
  int is = PyObject_IsInstance(x, type.ptr());
  if (is < 0) throw py::error_already_set();
  if (!is) return;
  PyErr_SetString(PyExc_TypeError, message);
  throw py::error_already_set();
}

PyObject *ins_envelope(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    // The order of the two checks decides which error a caller sees: a two-row complex array with
    // nonzero imaginary parts gets the message about imaginary samples, not the one about its
    // shape.
    refuse_imaginary_samples(a[0]);
    py::str what("the envelope");
    require_one_row(a[0], "ins_envelope", what.ptr(),
                    "for I and Q, make an envelope of each row (samples[0], samples[1])");
    return make_ir("IREnvelope", {a[0]}).release().ptr();
  });
}

PyObject *init_arbwave(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    // The exact types matter beyond the message: the lookup below uses the C dict API directly,
    // which would bypass a dict subclass's own __getitem__ or __missing__.
    require_exact(a[0], &PyDict_Type, "wlist", "dict");
    require_exact(a[1], &PyUnicode_Type, "arb_name", "str");
    PyObject *found = PyDict_GetItemWithError(a[0], a[1]);  // exact str key: no user code runs
    py::object wave;
    if (found) {
      // The lookup returns a borrowed reference. Taking an own one here keeps the samples alive if
      // later code changes the dict.
      wave = py::reinterpret_borrow<py::object>(found);
      py::object what = rt::steal(PyUnicode_FromFormat("the waveform %R", a[1]));
      require_one_row(wave.ptr(), "init_arbwave", what.ptr(),
                      "give each waveform its own name");
    } else {
      // A null result means either a missing key or a failed lookup; only a pending exception
      // tells them apart, and only a missing key may fall back to zeros.
      if (PyErr_Occurred()) throw py::error_already_set();
      py::object size = rt::pyint(65536);
      wave = call(st().numpy_zeros, {size.ptr()});
    }
    return make_ir("IRArbWaveform", {a[1], wave.ptr()}).release().ptr();
  });
}

// The sample rate of a standard shape: a number above 0, left as given
// (converted where the samples are made).
void check_rate(PyObject *srate, const char *fn) {
  // Rejects registers, bools and arrays first, so that the conversion below cannot quietly turn
  // True into a rate of 1.0.
  refuse_non_number(srate, {fn, "the sample rate"});
  if (PyUnicode_Check(srate)) return;  // refused where the samples are made, as before
  const double d = PyFloat_AsDouble(srate);
  if (d == -1.0 && PyErr_Occurred()) {
    // Only a TypeError is put off until later. Others stop here, such as the OverflowError of an
    // int like 10**400 that is too large for a double.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();  // no float: refused where the samples are made, as before
    return;
  }
  // Written as a negated comparison so that NaN, for which d > 0.0 is false, is refused along with
  // zero and negative rates. Infinity is above 0 and needs its own test.
  if (!(d > 0.0) || std::isinf(d)) {
    const std::string text = std::string("ov.") + fn + ": the sample rate " + shown(srate) +
                             " is not a positive number: srate is in samples per second (8e9, the output rate)";
    PyErr_SetString(PyExc_ValueError, text.c_str());
    throw py::error_already_set();
  }
}

// `amp` of a standard shape is not used (its samples peak at 1): only 1 is taken.
void check_unused_amp(PyObject *amp, const char *fn) {
  // Must come before the comparison, because True == 1 in Python and a bool would otherwise be
  // accepted.
  refuse_non_number(amp, {fn, "amp"});
  py::object one = rt::pyint(1);
  // The comparison is by value, so 1, 1.0 and numpy's 1.0 are all taken. An amp of 0.5 is refused
  // with a message that shows the call to write instead, ov.play_wave(e, 0.5, freq, phase).
  int is_one = PyObject_RichCompareBool(amp, one.ptr(), Py_EQ);
  if (is_one < 0) throw py::error_already_set();
  if (is_one) return;
  const std::string value = shown(amp);
  const std::string text = std::string("ov.") + fn + ": amp " + value +
                           " is not used: the envelope's samples peak at 1; set the amplitude where it is played "
                           "(ov.play_wave(e, " + value + ", freq, phase))";
  PyErr_SetString(PyExc_ValueError, text.c_str());
  throw py::error_already_set();
}

// The argument count is ignored and three slots are read, so srate and amp must be filled in
// before the call. All three are checked before a route is chosen, which gives the same refusals
// with or without the waveforms package.
PyObject *evlp_gaussian(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    py::object width = number_float(a[0], {"evlp_gaussian", "the width"});
    check_rate(a[1], "evlp_gaussian");
    check_unused_amp(a[2], "evlp_gaussian");
    // The package's shape is preferred whenever it is present, so the samples for the same
    // arguments come from different code depending on the installation. Both routes end in an
    // IREnvelope.
    if (rt::has_waveforms(st().module_dict)) return packaged_shape(st().n.gaussian, width.ptr(), a[1]).release().ptr();
    py::object samples = gaussian_samples(width.ptr(), a[1]);
    return make_ir("IREnvelope", {samples.ptr()}).release().ptr();
  });
}

PyObject *evlp_cospulse(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    py::object width = number_float(a[0], {"evlp_cospulse", "the width"});
    check_rate(a[1], "evlp_cospulse");
    check_unused_amp(a[2], "evlp_cospulse");
    // Asked only after the arguments are checked, so a bad width or rate is reported even where
    // the package is absent. Unlike the Gaussian, this shape has no local computation to fall back
    // on.
    if (!rt::has_waveforms(st().module_dict)) raise_no_package();
    return packaged_shape(st().n.cosPulse, width.ptr(), a[1]).release().ptr();
  });
}

PyObject *evlp_square(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    py::object width = number_float(a[0], {"evlp_square", "the width"});
    check_rate(a[1], "evlp_square");
    check_unused_amp(a[2], "evlp_square");
    // Same order and same lack of a fallback as the cosine pulse; only the shape name passed on
    // differs.
    if (!rt::has_waveforms(st().module_dict)) raise_no_package();
    return packaged_shape(st().n.square, width.ptr(), a[1]).release().ptr();
  });
}

PyObject *play_wave(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    const char *names[] = {"amp", "freq", "phase"};
    const char *what[] = {"the amplitude", "the frequency", "the phase"};
    // Done first so that a waveform passed by mistake gets a message pointing to play_arb, before
    // its missing envelope attributes or the other arguments can cause a less helpful error.
    refuse_played_elsewhere(a[0], "IRArbWaveform",
                            "ov.play_wave: the envelope is a waveform (ov.ArbWave): play_wave takes an envelope "
                            "(ov.Envelope, from ov.ins_envelope or ov.evlp_gaussian), and ov.play_arb(w) plays a "
                            "waveform");
    // Entry i of both name tables describes a[i + 1], as a[0] is the envelope; the tables and the
    // parameter order must change together.
    for (int i = 0; i < 3; ++i) {
      int ok = PyObject_IsInstance(a[i + 1], st().number_abc);
      if (ok < 0) throw py::error_already_set();
      if (!ok) {
        PyErr_Format(PyExc_TypeError, "play_wave: %s must be a number, not %.200s", names[i], Py_TYPE(a[i + 1])->tp_name);
        throw py::error_already_set();
      }
      // The Number test alone is not enough: a Python bool is an int and so counts as a number.
      // The values are tested but not converted or range-checked here, and the caller's own
      // objects go into the IR.
      refuse_non_number(a[i + 1], {"play_wave", what[i]});
    }
    py::object kind = rt::attr(a[0], st().n.envelope_type);
    int is_complex = PyObject_RichCompareBool(kind.ptr(), st().n.complex, Py_EQ);
    // The error result is -1, which would read as true in the choice below and select the complex
    // play.
    if (is_complex < 0) throw py::error_already_set();
    py::object zero = rt::pyint(0);
    // The order of this list is the constructor's argument order: the constant zero fills the
    // first and fourth places, with the amplitude between them and the frequency and phase last.
    return make_ir(is_complex ? "IRPlaycImm" : "IRPlayImm", {zero.ptr(), a[0], a[1], zero.ptr(), a[2], a[3]})
        .release()
        .ptr();
  });
}

PyObject *play_arb(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    // Only an envelope is turned away here, with a pointer to play_wave; any other object is
    // handed to the IRPlayDDRImm constructor as it is.
    refuse_played_elsewhere(a[0], "IREnvelope",
                            "ov.play_arb: the waveform is an envelope (ov.Envelope): play_arb takes a waveform "
                            "(ov.ArbWave, from ov.init_arbwave), and ov.play_wave(e, amp, freq, phase) plays an "
                            "envelope");
    return make_ir("IRPlayDDRImm", {a[0]}).release().ptr();
  });
}

}  // namespace

// The spec is built on the first call and lives until the process ends, so the returned reference
// stays valid. The other spec functions work the same way.
const FnSpec &spec_ins_envelope() {
  static const FnSpec s{"ins_envelope", "envelope: 'Union[np.ndarray, complex]'", "envelope", "'IREnvelope'",
                        "An envelope holding the given samples.\n\n"
                        "envelope: one row of samples (a one-dimensional array; another shape is refused) at the "
                        "output rate (8e9 samples per second, 0.125 ns apart), values within -1 to 1; complex samples are taken only when every imaginary part is zero "
                        "(ValueError otherwise). In a kernel: `e: ov.Envelope = ov.ins_envelope(samples)`; "
                        "the samples go to envelope memory and `ov.play_wave(e, ...)` plays them.",
                        ins_envelope};
  return s;
}
// The third string lists the parameters in the order init_arbwave reads them: wlist is a[0] and
// arb_name is a[1]. Reordering one without the other would make the exact type checks refuse
// correct calls.
const FnSpec &spec_init_arbwave() {
  static const FnSpec s{"init_arbwave", "wlist: dict[str, np.ndarray], arb_name: str", "wlist, arb_name",
                        "'IRArbWaveform'",
                        "The arbitrary waveform wlist[arb_name] (65536 zeros when absent) under that name.\n\n"
                        "wlist: exactly a dict of name -> samples at 8e9 samples per second; arb_name: exactly "
                        "a str. In a kernel: `w: ov.ArbWave = ov.init_arbwave(waves, \"pulse\")`, played "
                        "from waveform memory by `ov.play_arb(w)`. stagerun then returns the waveform names in "
                        "their memory order; a name wlist lacks is listed too (its 65536 zeros). Samples are "
                        "not range-checked: keep them within -1 to 1 (the instrument's loader converts them).",
                        init_arbwave};
  return s;
}
// The default amp has to stay 1, since check_unused_amp refuses other values and a call that left
// amp out would then fail. By the count formula in the text, 100 ns at the default rate gives 801
// samples.
const FnSpec &spec_evlp_gaussian() {
  static const FnSpec s{"evlp_gaussian", "width: float, srate=8e9, amp=1", "width, srate, amp", "'IREnvelope'",
                        "A Gaussian envelope of the given width (s) sampled at srate.\n\n"
                        "width: seconds (the whole envelope; the full width at half maximum is width / 2); "
                        "srate: samples per second, above 0 (8e9, the output rate); amp: 1 only, as the samples peak "
                        "at 1 (another amplitude is refused: set it in play_wave). Without the optional waveforms package the "
                        "Gaussian is computed here: round(width * srate + 1) samples, 1.0 at the centre.",
                        evlp_gaussian};
  return s;
}
// The RuntimeError promised in the text comes from raise_no_package and is raised when the
// function is called, not when the module is loaded.
const FnSpec &spec_evlp_cospulse() {
  static const FnSpec s{"evlp_cospulse", "width: float, srate=8e9, amp=1", "width, srate, amp", "'IREnvelope'",
                        "A cosine-pulse envelope of the given width (s) sampled at srate.\n\n"
                        "width: seconds; srate: samples per second, above 0; amp: 1 only (set the amplitude in "
                        "play_wave). Needs the optional waveforms package (pip install waveforms); without it "
                        "RuntimeError.",
                        evlp_cospulse};
  return s;
}
const FnSpec &spec_evlp_square() {
  static const FnSpec s{"evlp_square", "width: float, srate=8e9, amp=1", "width, srate, amp", "'IREnvelope'",
                        "A square envelope of the given width (s) sampled at srate.\n\n"
                        "width: seconds; srate: samples per second, above 0; amp: 1 only (set the amplitude in "
                        "play_wave). Needs the optional waveforms package (pip install waveforms); without it "
                        "RuntimeError.",
                        evlp_square};
  return s;
}
// The parameter order is the one play_wave indexes by: the envelope in a[0], then amp, freq and
// phase in a[1] to a[3]. The amplitude limits in the text are not enforced by play_wave itself.
const FnSpec &spec_play_wave() {
  static const FnSpec s{"play_wave", "envelope: IREnvelope, amp=1, freq=0, phase=0", "envelope, amp, freq, phase",
                        "'Placeholder'",
                        "Play an envelope on frame 0 with the given amplitude, frequency and phase.\n\n"
                        "envelope: a declared envelope; amp: 0 to 1, where 1 is full scale (amplitude code "
                        "32767); above 1 is refused (\"amplitude of more than 1\") and so is a negative "
                        "amplitude (the field holds no sign: put the sign into the envelope or add pi to "
                        "the phase); freq: hertz, 0 or more (a sideband at -f is 8e9 - f); phase: radians, "
                        "0 or more. In a kernel pass them by position: `ov.play_wave(e, 0.5, 0, 0)`. The "
                        "play lasts as long as the envelope.",
                        play_wave};
  return s;
}
// The null fourth field means no return annotation is given, unlike in the specs above. The block
// size in the text follows from the output rate: 256 samples at 0.125 ns each last 32 ns.
const FnSpec &spec_play_arb() {
  static const FnSpec s{"play_arb", "wave: IRArbWaveform", "wave", nullptr,
                        "Play an arbitrary waveform from waveform memory.\n\n"
                        "wave: a declared `ov.ArbWave`. Waveform memory is read in blocks of 256 samples "
                        "(32 ns); a kernel with such a play is compiled on the waveform-memory route.",
                        play_arb};
  return s;
}

}  // namespace velmora::bind::_functions
