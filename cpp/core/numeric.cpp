#include "core/numeric.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmora::num {

double round_half_even(double x) noexcept {
  if (!std::isfinite(x)) return x;
  // std::nearbyint honours the current rounding mode, which is
  // round-to-nearest-even unless someone changed it; do it by hand instead.
  double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) {
    // exact half: pick the even neighbour
    r = 2.0 * std::round(x / 2.0);
  }
  return r;
}

IntStatus to_int64(double v, std::int64_t &out) noexcept {
  if (std::isnan(v)) return IntStatus::nan;
  if (std::isinf(v)) return IntStatus::inf;
  // [-2^63, 2^63) is exactly representable at its ends.
  if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return IntStatus::too_big;
  out = static_cast<std::int64_t>(v);
  return IntStatus::ok;
}

IntStatus round_to_int64(double x, std::int64_t &out) noexcept {
  return to_int64(round_half_even(x), out);
}

IntStatus trunc_to_int64(double x, std::int64_t &out) noexcept {
  if (!std::isfinite(x)) return to_int64(x, out);
  return to_int64(std::trunc(x), out);
}

std::size_t format_float(double x, char *buf) noexcept {
  if (std::isnan(x)) {
    std::memcpy(buf, "nan", 3);
    return 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(buf, "-inf", 4);
      return 4;
    }
    std::memcpy(buf, "inf", 3);
    return 3;
  }
  // Whole and half-whole values below 2^51: every integer and half-integer
  // around them is a double of its own (the spacing there is at most 1/4), so
  // no text with fewer digits reads back as x and the exact value is the
  // shortest round-trip text, printed in fixed form as "N.0" or "N.5".
  const double ax = std::fabs(x);
  if (ax < 2251799813685248.0) {
    const double twice = ax * 2.0;  // exact
    if (std::trunc(twice) == twice) {
      const auto w = static_cast<std::uint64_t>(twice);  // 0 <= twice < 2^52
      std::size_t n = 0;
      if (std::signbit(x)) buf[n++] = '-';
      n += format_int(static_cast<std::int64_t>(w >> 1), buf + n);
      buf[n++] = '.';
      buf[n++] = (w & 1u) ? '5' : '0';
      return n;
    }
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]X
  char tmp[40];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific);
  const char *end = res.ptr;
  const char *p = tmp;
  std::size_t n = 0;
  if (*p == '-') {
    buf[n++] = '-';
    ++p;
  }
  char digits[20];
  int nd = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp10 = 0;
  if (p < end) {
    ++p;  // 'e'
    bool neg = (*p == '-');
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, end, exp10);
    if (neg) exp10 = -exp10;
  }
  // strip trailing zeros of the digit string (to_chars gives shortest, but be safe)
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  const int decpt = exp10 + 1;  // position of the decimal point after digits[0..]
  if (decpt <= -4 || decpt > 16) {
    buf[n++] = digits[0];
    if (nd > 1) {
      buf[n++] = '.';
      for (int i = 1; i < nd; ++i) buf[n++] = digits[i];
    }
    buf[n++] = 'e';
    int e = exp10;
    if (e < 0) {
      buf[n++] = '-';
      e = -e;
    } else {
      buf[n++] = '+';
    }
    if (e < 10) buf[n++] = '0';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, e);
    for (char *q = eb; q < er.ptr; ++q) buf[n++] = *q;
    return n;
  }
  if (decpt <= 0) {
    buf[n++] = '0';
    buf[n++] = '.';
    for (int i = 0; i < -decpt; ++i) buf[n++] = '0';
    for (int i = 0; i < nd; ++i) buf[n++] = digits[i];
    return n;
  }
  // 1 <= decpt <= 16
  for (int i = 0; i < decpt; ++i) buf[n++] = i < nd ? digits[i] : '0';
  buf[n++] = '.';
  if (nd > decpt) {
    for (int i = decpt; i < nd; ++i) buf[n++] = digits[i];
  } else {
    buf[n++] = '0';
  }
  return n;
}

std::string float_str(double x) {
  char buf[40];
  return std::string(buf, format_float(x, buf));
}

std::size_t format_int(std::int64_t v, char *buf) noexcept {
  auto r = std::to_chars(buf, buf + 21, v);
  return static_cast<std::size_t>(r.ptr - buf);
}

std::string int_str(std::int64_t v) {
  char buf[24];
  return std::string(buf, format_int(v, buf));
}

bool floordiv(std::int64_t a, std::int64_t b, std::int64_t &out) noexcept {
  if (b == 0) return false;
  if (b == -1 && a == INT64_MIN) return false;
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  out = q;
  return true;
}

bool floormod(std::int64_t a, std::int64_t b, std::int64_t &out) noexcept {
  if (b == 0) return false;
  if (b == -1) {
    out = 0;
    return true;
  }
  std::int64_t m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  out = m;
  return true;
}

// CPython's float_divmod, step by step.
static void py_float_divmod(double vx, double wx, double &floordiv_out, double &mod_out) noexcept {
  double mod = std::fmod(vx, wx);
  double div = (vx - mod) / wx;
  if (mod != 0.0) {
    if ((wx < 0) != (mod < 0)) {
      mod += wx;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, wx);
  }
  double fd;
  if (div != 0.0) {
    fd = std::floor(div);
    if (div - fd > 0.5) fd += 1.0;
  } else {
    fd = std::copysign(0.0, vx / wx);
  }
  floordiv_out = fd;
  mod_out = mod;
}

bool floordiv(double a, double b, double &out) noexcept {
  if (b == 0.0) return false;
  double m;
  py_float_divmod(a, b, out, m);
  return true;
}

bool floormod(double a, double b, double &out) noexcept {
  if (b == 0.0) return false;
  double d;
  py_float_divmod(a, b, d, out);
  return true;
}

double frame_freq_word_raw(double freq_hz) noexcept {
  return freq_hz / 2.5e8 * 4294967296.0 / 32.0;
}

double frame_phase_word_raw(double phase_rad) noexcept {
  return phase_rad / kTwoPi * 4294967296.0 / 32.0;
}

}  // namespace velmora::num
