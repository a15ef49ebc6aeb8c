// Envelope shape generators: Gaussian, cosine pulse and square envelopes,
// made by the waveform package when it is present (the Gaussian alone is
// computed here when it is not) and declared on the queue.
#include "module_parts.h"
#include "core/brisq/gaussian.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::brisq {

namespace {

// wf.<shape>(width) >> width / 2, with start 0 and stop width, declared on the queue.
py::object packaged_shape(PyObject *self, PyObject *shape_name, PyObject *width) {
  const Names &n = st().n;
  py::object wf = rt::attr(st().module, n.wf);
  py::object shape_fn = rt::attr(wf.ptr(), shape_name);
  py::object shape = call(shape_fn.ptr(), width);
  // True division keeps the half exact for odd integers: a width of 3 shifts by 1.5, and start 0
  // with stop 3 then bounds the shifted shape.
  py::object half = steal(PyNumber_TrueDivide(width, st().two));
  py::object shifted = steal(PyNumber_Rshift(shape.ptr(), half.ptr()));
  rt::set_attr(shifted.ptr(), n.start, st().zero);
  rt::set_attr(shifted.ptr(), n.stop, width);
  // Declared by method name, so the queue's own ins_envelope decides whether the shape is accepted
  // and what is returned.
  return call_method(self, n.ins_envelope, shifted.ptr());
}

[[noreturn]] void raise_missing_package() {
  raise(PyExc_RuntimeError,
        "This interface depends on the waveforms library, which can be installed using the \"pip install "
        "wavesforms\" command");
}

double as_double(PyObject *o) {
  double d = PyFloat_AsDouble(o);
  // -1.0 is both a valid value and the error return, so the error indicator has to be checked as
  // well.
  if (d == -1.0 && PyErr_Occurred()) throw_py();
  return d;
}

// The Gaussian as a float64 array, computed here.
py::object gaussian_samples(PyObject *width, PyObject *srate) {
  const double w = as_double(width);
  const double r = as_double(srate);
  std::int64_t n = 0;
  // The sample count is settled before any array exists. NaN and infinity give the errors Python's
  // int() raises for them, and a negative count is refused below; zero passes and gives an empty
  // array.
  switch (velmora::brisq::gaussian_count(w, r, n)) {
    case num::IntStatus::ok:
      break;
    case num::IntStatus::nan:
      raise(PyExc_ValueError, "cannot convert float NaN to integer");
    default:
      raise(PyExc_OverflowError, "cannot convert float infinity to integer");
  }
  if (n < 0) raise(PyExc_ValueError, "Number of samples, " + std::to_string(n) + ", must be non-negative.");
  py::object count = pyint(n);
  py::object arr = steal(PyObject_CallFunctionObjArgs(st().np_empty, count.ptr(), st().np_float64, nullptr));
  Py_buffer view;
  if (PyObject_GetBuffer(arr.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) < 0) throw_py();
  // The byte length must match the count exactly before anything is written: for n = 240 the
  // buffer has to hold 1920 bytes, with 8-byte doubles. This keeps gaussian_fill within the array.
  const bool fits = view.len >= 0 && static_cast<std::uint64_t>(view.len) % sizeof(double) == 0 &&
                    static_cast<std::uint64_t>(view.len) / sizeof(double) == static_cast<std::uint64_t>(n);
  if (fits) velmora::brisq::gaussian_fill(w, n, static_cast<double *>(view.buf));
  // Released before the mismatch is raised, so neither outcome leaves the array's buffer exported.
  PyBuffer_Release(&view);
  if (!fits) raise(PyExc_RuntimeError, "the sample array has an unexpected size");
  return arr;
}

}  // namespace

PyObject *q_evlp_gaussian(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *width, *srate;
    bind_args(kQEvlpGaussian, args, nargs, kw, &width, &srate);
    // bind_args gives borrowed pointers; this reference keeps the rate alive until the local
    // computation reads it.
    py::object hold_rate = borrow(srate);
    // The package route ignores srate, which matters only when the samples are computed here.
    if (rt::has_waveforms(st().module_dict)) return packaged_shape(self, st().n.gaussian, width);
    py::object samples = gaussian_samples(width, hold_rate.ptr());
    return call_method(self, st().n.ins_envelope, samples.ptr());
  });
}

PyObject *q_evlp_cospulse(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *width;
    bind_args(kQEvlpCospulse, args, nargs, kw, &width);
    // There is no local computation for this shape, so without the package the call ends here,
    // after its arguments were checked.
    if (!rt::has_waveforms(st().module_dict)) raise_missing_package();
    return packaged_shape(self, st().n.cosPulse, width);
  });
}

PyObject *q_evlp_square(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kw) {
  return guarded([&] {
    PyObject *width;
    bind_args(kQEvlpSquare, args, nargs, kw, &width);
    if (!rt::has_waveforms(st().module_dict)) raise_missing_package();
    return packaged_shape(self, st().n.square, width);
  });
}

}  // namespace velmora::bind::brisq
