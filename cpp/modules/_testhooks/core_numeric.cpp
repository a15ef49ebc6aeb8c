// Test hooks of the core numerics: lets the test suite compare the C++
// engines with the interpreter itself.
#include <pybind11/pybind11.h>

#include "core/numeric.h"
#include "core/tag.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

// The double and int64 arguments as the binding library converts them.
double real(py::handle x) { return x.cast<double>(); }
// The cast throws for a float and for an int outside 64 bits, such as 2**63, so such a value never
// reaches the core wrapped or cut short.
std::int64_t whole(py::handle x) { return x.cast<std::int64_t>(); }

// A tie shows the rule: 2.5 gives 2 and 3.5 gives 4, where rounding halves away from zero would
// give 3 and 4.
py::object round_half_even(py::handle x) { return rt::round_to_pyint(real(x)); }
// The sign matters here: -2.7 gives -2, while a floor would give -3.
py::object trunc(py::handle x) { return rt::trunc_to_pyint(real(x)); }
// The argument becomes a double first, so the int 1 is shown as a float, 1.0.
py::object float_str(py::handle x) { return rt::float_to_pystr(real(x)); }
py::object int_str(py::handle v) { return py::str(num::int_str(whole(v))); }
// `q` starts unset and is read only after the core returned true; false becomes None, so a test
// can tell giving up from a quotient. Python's floor rule makes -7 // 2 equal -4, where C++
// division gives -3.
py::object floordiv_int(py::handle a, py::handle b) {
  std::int64_t q;
  if (!num::floordiv(whole(a), whole(b), q)) return py::none();
  return py::int_(q);
}
// The remainder takes the sign of the divisor: -7 % 2 is 1, since -7 = -4 * 2 + 1, where the C++
// operator gives -1.
py::object floormod_int(py::handle a, py::handle b) {
  std::int64_t q;
  if (!num::floormod(whole(a), whole(b), q)) return py::none();
  return py::int_(q);
}
// The quotient is floored but stays a float: -7.5 // 2.0 is -4.0.
py::object floordiv_float(py::handle a, py::handle b) {
  double q;
  if (!num::floordiv(real(a), real(b), q)) return py::none();
  return py::float_(q);
}
// This pairs with the floored quotient: -7.5 - (-4.0 * 2.0) gives 0.5.
py::object floormod_float(py::handle a, py::handle b) {
  double q;
  if (!num::floormod(real(a), real(b), q)) return py::none();
  return py::float_(q);
}
py::object next_tag() { return py::str(tag::next()); }
// The core returns the word as an unrounded double; it then goes through the same rounding as
// round_half_even, so a tie goes to the even word.
py::object frame_freq_word(py::handle hz) { return rt::round_to_pyint(num::frame_freq_word_raw(real(hz))); }
py::object frame_phase_word(py::handle rad) { return rt::round_to_pyint(num::frame_phase_word_raw(real(rad))); }

// These signatures are namespace-scope objects because function_def takes them as template
// arguments, which need static storage.
const rt::Signature kRound{"round_half_even", "x, /", "round(x) by the core: halves to even, as an int."};
const rt::Signature kTrunc{"trunc", "x, /", "int(x) by the core: truncation toward zero."};
const rt::Signature kFloatStr{"float_str", "x, /", "str(x) of a float by the core."};
const rt::Signature kIntStr{"int_str", "v, /", "str(v) of a 64-bit integer by the core."};
const rt::Signature kFloordivInt{"floordiv_int", "a, b, /", "a // b of 64-bit integers by the core; None where it gives up."};
const rt::Signature kFloormodInt{"floormod_int", "a, b, /", "a % b of 64-bit integers by the core; None where it gives up."};
const rt::Signature kFloordivFloat{"floordiv_float", "a, b, /", "a // b of floats by the core; None where it gives up."};
const rt::Signature kFloormodFloat{"floormod_float", "a, b, /", "a % b of floats by the core; None where it gives up."};
const rt::Signature kNextTag{"next_tag", "", "The next tag the core hands out."};
const rt::Signature kFreqWord{"frame_freq_word", "hz, /", "The rounded frequency word of a frame update."};
const rt::Signature kPhaseWord{"frame_phase_word", "rad, /", "The rounded phase word of a frame update."};

// Each row pairs a function with its signature by hand. The two-argument functions share one C++
// type, so a swapped pair would still compile and answer under the wrong name.
PyMethodDef kNumericDefs[] = {rt::function_def<round_half_even, kRound>(),
                       rt::function_def<trunc, kTrunc>(),
                       rt::function_def<float_str, kFloatStr>(),
                       rt::function_def<int_str, kIntStr>(),
                       rt::function_def<floordiv_int, kFloordivInt>(),
                       rt::function_def<floormod_int, kFloormodInt>(),
                       rt::function_def<floordiv_float, kFloordivFloat>(),
                       rt::function_def<floormod_float, kFloormodFloat>(),
                       rt::function_def<next_tag, kNextTag>(),
                       rt::function_def<frame_freq_word, kFreqWord>(),
                       rt::function_def<frame_phase_word, kPhaseWord>(),
                       {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_core_numeric(py::module_ &m) {
  // The loop stops at the row whose ml_name is null, so a new entry must stand before that row,
  // and the row must stay.
  for (PyMethodDef *d = kNumericDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
