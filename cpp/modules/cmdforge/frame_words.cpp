/*
 * Turns frequencies and phases into the integer words of frame records. The arithmetic sits in
 * core, which reports its outcome as a Conv code. The object forms read Python numbers and turn
 * that code into a Python int or an exception, while the fast form takes plain doubles and only
 * tells whether the code was ok.
 */
#include "frame_words.h"

#include "core/cmdforge/words.h"
#include "numbers.h"
#include "settings_access.h"
#include "texts.h"

namespace velmora::bind::cmdforge {

bool frequency_word_fast(double freq, double rate, std::int64_t &out) {
  double rounded;
  return core::frequency_word(freq, rate, out, rounded) == core::Conv::ok;
}

py::object frequency_word_obj(PyObject *freq) {
  py::object rate_o = cfg(st().n.OUTSrate);
  const double rate = as_double(rate_o.ptr());
  const double f = as_double(freq);
  std::int64_t w;
  double rounded;
  switch (core::frequency_word(f, rate, w, rounded)) {
    case core::Conv::ok:
      return steal(PyLong_FromLongLong(w));
    case core::Conv::nan:
      raise(PyExc_ValueError, "cannot convert float NaN to integer (frequency " + num::float_str(f) + " Hz)");
    case core::Conv::inf:
      raise(PyExc_OverflowError,
            "cannot convert float infinity to integer (frequency " + num::float_str(f) + " Hz)");
    default:
      break;
  }
  // NaN and infinity have raised above, so rounded is finite; a Python int shows it in full
  // however large it is.
  py::object wi = rt::round_to_pyint(rounded);
  raise(PyExc_OverflowError, "frequency " + num::float_str(f) + " Hz gives the word " + str_of(wi.ptr()) +
                                 ", outside 0..4294967295");
}

py::object phase_word_obj(PyObject *phase) {
  const double p = as_double(phase);
  std::int64_t w;
  if (core::phase_word(p, w) != core::Conv::ok)
    raise(PyExc_ValueError, "phase " + num::float_str(p) + " rad is not finite");
  return steal(PyLong_FromLongLong(w));
}

}  // namespace velmora::bind::cmdforge
