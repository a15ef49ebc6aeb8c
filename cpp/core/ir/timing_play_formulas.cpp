/*
 * Computes the cycle counts, frequency and phase words, page counts and delays of timing and play
 * instructions, and writes numbers as text. Most formulas work in double and end in round_i64,
 * trunc_i64 or ceil_i64, and which one is part of the formula. Where exact_in_double is asked, it
 * keeps an integer from changing value on its way to double. False means the machine numbers gave
 * no result, and the output must not be used then.
 */
#include "core/ir/timing_play_formulas.h"

#include <cmath>

#include "core/numeric.h"

namespace velmora::ir::timing_play {

bool round_i64(double x, std::int64_t &out) noexcept {
  return num::round_to_int64(x, out) == num::IntStatus::ok;
}

bool trunc_i64(double x, std::int64_t &out) noexcept {
  return num::trunc_to_int64(x, out) == num::IntStatus::ok;
}

bool ceil_i64(double x, std::int64_t &out) noexcept {
  if (!std::isfinite(x)) return false;
  return num::to_int64(std::ceil(x), out) == num::IntStatus::ok;
}

bool seconds_to_cycles(double seconds, std::int64_t &out) noexcept { return round_i64(seconds / kCycle, out); }

bool samples_per_cycle(double srate, std::int64_t &out) noexcept { return round_i64(srate * kCycle, out); }

// A started block counts as a whole cycle: 9 points in blocks of 8 give 2.
bool points_to_cycles(double points, std::int64_t block, std::int64_t &out) noexcept {
  if (block == 0 || !exact_in_double(block)) return false;
  return ceil_i64(points / static_cast<double>(block), out);
}

bool points_to_cycles(std::int64_t points, std::int64_t block, std::int64_t &out) noexcept {
  if (!exact_in_double(points)) return false;
  return points_to_cycles(static_cast<double>(points), block, out);
}

bool clock_count(double x, double clock, std::int64_t &out) noexcept {
  if (clock == 0.0) return false;
  return trunc_i64(x / clock, out);
}

// The factors are applied from left to right, and regrouping them could change the last bit before
// rounding. A freq of 2.5e8 gives 2^32 / 32 = 134217728.
bool play_freq_word(double freq, std::int64_t &out) noexcept {
  return round_i64(freq * 4294967296.0 / 2.5e8 / 32.0, out);
}

// A phase of num::kTwoPi gives 65536 / 32 = 2048; nothing here wraps it back to 0.
bool play_phase_word(double phase, std::int64_t &out) noexcept {
  return round_i64(phase * 65536.0 / num::kTwoPi / 32.0, out);
}

bool ddr_pages(std::int64_t samples, std::int64_t b_width, std::int64_t step, Pages &out) noexcept {
  std::int64_t nbytes;
  // The product is checked before use, since signed overflow is undefined in C++.
  if (__builtin_mul_overflow(samples, b_width, &nbytes)) return false;
  if (step == 0 || !exact_in_double(nbytes) || !exact_in_double(step)) return false;
  std::int64_t rem;
  if (!num::floormod(nbytes, step, rem)) return false;
  // A remainder of 0 means the last page is full, not empty. With a step of 1024, 4096 bytes give
  // last_data 1024 and times 4, while 4100 bytes give 4 and 5. last_data is set before the count
  // is known, so a failure can leave `out` half written.
  out.last_data = rem == 0 ? step : rem;
  return ceil_i64(static_cast<double>(nbytes) / static_cast<double>(step), out.times);
}

bool ddr_delay_unit(double da_srate, double base_clock, std::int64_t &out) noexcept {
  std::int64_t srate, clock;
  // Both values are rounded to integers before the division: da_srate 2e9 and base_clock 4e-9
  // become 2 and 4, a unit of 2. A rate that rounds to 0 is refused below.
  if (!round_i64(da_srate * 1e-9, srate) || !round_i64(base_clock * 1e9, clock)) return false;
  if (srate == 0 || !exact_in_double(srate) || !exact_in_double(clock)) return false;
  return round_i64(static_cast<double>(clock) / static_cast<double>(srate), out);
}

bool ddr_delay(double wave_delay, std::int64_t unit, std::int64_t &out) noexcept {
  if (unit == 0 || !exact_in_double(unit)) return false;
  double q;
  if (!num::floordiv(wave_delay * 1e9, static_cast<double>(unit), q)) return false;
  if (!trunc_i64(q, out)) return false;
  // A delay of a single unit is dropped: with unit 4, 5 ns floors to 1 and becomes 0, while 9 ns
  // stays 2.
  if (out == 1) out = 0;
  return true;
}

bool ddr_play_blocks(std::int64_t samples, double da_srate, double base_clock, std::int64_t &out) noexcept {
  std::int64_t block;
  // The block is the rounded product, so 2e9 and 4e-9 give 8. The division then floors, and 20
  // samples make 2 blocks.
  if (!round_i64(da_srate * base_clock, block)) return false;
  return num::floordiv(samples, block, out);
}

double capture_span(double acq, double delay, double play) noexcept {
  const double sum = acq + delay;
  // Comparisons with NaN are false, so without this test a NaN sum would be hidden and `play`
  // returned.
  if (std::isnan(sum) || std::isnan(play)) return std::nan("");
  return sum > play ? sum : play;
}

bool capture_wait_time(double span, std::int64_t &out) noexcept {
  std::int64_t c;
  if (!round_i64(span / kCycle, c)) return false;
  // Adding one to the largest value would overflow. Otherwise the wait is one cycle above the
  // rounded span: 40 ns gives 11.
  if (c == INT64_MAX) return false;
  out = c + 1;
  return true;
}

bool capture_samples(double rate, double span, std::int64_t &out) noexcept {
  return round_i64(rate * span, out);
}

bool capture_para(std::int64_t raw, std::int64_t iq, std::int64_t judge, std::int64_t dbl, std::int64_t &out) noexcept {
  // The bound keeps each product below 2^43 in size, so none can overflow. For raw 1, iq 1, judge
  // 0 and dbl 1 the result is 8 | 2 | 1 = 11.
  constexpr std::int64_t lim = std::int64_t{1} << 40;
  for (std::int64_t v : {raw, iq, judge, dbl})
    if (v >= lim || v <= -lim) return false;
  // Multiplication by a power of two is the shift of the interpreter's
  // unbounded integers (negative values included) without C++ pitfalls.
  out = (dbl * 8) | (judge * 4) | (iq * 2) | raw;
  return true;
}

void append_int(std::string &out, std::int64_t v) {
  char buf[24];
  out.append(buf, num::format_int(v, buf));
}

void append_float(std::string &out, double v) {
  char buf[40];
  out.append(buf, num::format_float(v, buf));
}

// `width` is a minimum and doesn't count the prefix: 5 at width 8 gives 0b00000101, and a longer
// value is written in full.
void append_bin(std::string &out, std::uint64_t v, int width) {
  char buf[64];
  int n = 0;
  do {
    buf[64 - ++n] = static_cast<char>('0' + (v & 1u));
    v >>= 1;
  } while (v != 0 && n < 64);
  out += "0b";
  if (width > n) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(buf + 64 - n, static_cast<std::size_t>(n));
}

// Digits are filled from the end of the buffer, lowest first. The value 10 comes out as 0xa from
// append_hex_lower and as 0x0A from append_hex2_upper.
static void append_hex(std::string &out, std::uint64_t v, int width, const char *digits) {
  char buf[16];
  int n = 0;
  do {
    buf[16 - ++n] = digits[v & 15u];
    v >>= 4;
  } while (v != 0 && n < 16);
  out += "0x";
  if (width > n) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(buf + 16 - n, static_cast<std::size_t>(n));
}

void append_hex_lower(std::string &out, std::uint64_t v) { append_hex(out, v, 1, "0123456789abcdef"); }

void append_hex2_upper(std::string &out, std::uint64_t v) { append_hex(out, v, 2, "0123456789ABCDEF"); }

}  // namespace velmora::ir::timing_play
