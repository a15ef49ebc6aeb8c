/*
 * Arithmetic and exact ordering for counts held as int64 or double. Two ints stay in integer code,
 * where overflow throws; a float operand moves minus and times to double, while compare splits the
 * float so the int is never rounded.
 */
#include "core/rules/cycles.h"

#include <cmath>
#include <stdexcept>

#include "core/numeric.h"

namespace velmora::rules {

Cycles minus(Cycles a, Cycles b) {
  if (!a.real && !b.real) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a.i, b.i, &r)) throw std::overflow_error("cycle count out of range");
    return Cycles::of(r);
  }
  return Cycles::of_float(a.as_double() - b.as_double());
}

Cycles times(std::int64_t k, Cycles a) {
  if (!a.real) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(k, a.i, &r)) throw std::overflow_error("cycle count out of range");
    return Cycles::of(r);
  }
  return Cycles::of_float(static_cast<double>(k) * a.d);
}

namespace {
// The order of an int and a float, exactly (no rounding of the int).
int compare_int_float(std::int64_t i, double d) {
  if (std::isnan(d)) return 2;
  // 2^63 itself is excluded because the largest int64 is 2^63 - 1, whereas -2^63 is representable
  // and may reach the cast.
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);  // in range: checked above
  if (i != ti) return i < ti ? -1 : 1;
  // Equal whole parts leave the fraction to decide: for i = -2 and d = -2.5, frac is -0.5, so the
  // int is greater and the result is 1.
  const double frac = d - t;
  return frac > 0 ? -1 : frac < 0 ? 1 : 0;
}
}  // namespace

int compare(Cycles a, Cycles b) {
  if (!a.real && !b.real) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (a.real && b.real) {
    if (std::isnan(a.d) || std::isnan(b.d)) return 2;
    return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
  }
  if (!a.real) return compare_int_float(a.i, b.d);
  const int c = compare_int_float(b.i, a.d);
  return c == 2 ? 2 : -c;
}

bool whole(Cycles c, std::int64_t &out) {
  if (!c.real) {
    out = c.i;
    return true;
  }
  // An infinity equals its own truncation, so finiteness needs its own test.
  if (!std::isfinite(c.d) || std::trunc(c.d) != c.d) return false;
  if (num::trunc_to_int64(c.d, out) != num::IntStatus::ok) throw std::overflow_error("cycle count out of range");
  return true;
}

}  // namespace velmora::rules
