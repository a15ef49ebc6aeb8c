/*
 * Scales amplitudes to 16-bit samples and lays envelopes out one after another behind a head in a
 * single buffer. EnvelopeImage keeps a running byte address relative to the data area, and each
 * successful place() moves it on, so the order of calls sets the layout. The caller passes place()
 * a size already rounded up, which is what align_up computes.
 */
#include "core/cmdforge/envelope.h"

#include <algorithm>
#include <cmath>

namespace velmora::cmdforge {

std::ptrdiff_t quantise_int16(const double *samples, std::size_t n, double quant, std::int16_t *out,
                              double &bad_value) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const double p = samples[i] * quant;
    // NaN fails both comparisons; the bounds keep every value whose
    // truncation lands inside int16.
    if (!(p > -32769.0 && p < 32768.0)) {
      bad_value = p;
      return static_cast<std::ptrdiff_t>(i);
    }
    out[i] = static_cast<std::int16_t>(std::trunc(p));
  }
  return -1;
}

bool align_up(std::int64_t nbytes, std::int64_t step, std::int64_t &out) noexcept {
  if (step == 0) return false;
  std::int64_t step_less_one, sum;
  if (__builtin_sub_overflow(step, 1, &step_less_one)) return false;
  if (__builtin_add_overflow(nbytes, step_less_one, &sum)) return false;
  // INT64_MIN / -1 does not fit int64 and is undefined in C++, so it is turned away before the
  // division.
  if (step == -1 && sum == INT64_MIN) return false;
  std::int64_t q = sum / step;
  // C++ division truncates toward zero. For nbytes -20 and step 16, sum is -5 and q is 0; the
  // correction makes q -1 and the result -16.
  if ((sum % step != 0) && ((sum < 0) != (step < 0))) --q;  // floor
  return !__builtin_mul_overflow(q, step, &out);
}

EnvelopeImage::EnvelopeImage(std::size_t total_samples, const std::int16_t *head, std::size_t head_samples)
    : mem_(total_samples, 0), head_samples_(head_samples), data_samples_(0), head_fits_(head_samples <= total_samples) {
  // The subtraction is unsigned and would wrap for a head that is too long; then data_samples_
  // stays 0 and nothing is copied.
  if (head_fits_) {
    std::copy(head, head + head_samples, mem_.begin());
    data_samples_ = total_samples - head_samples;
  }
}

EnvelopeImage::Place EnvelopeImage::place(std::int64_t nbytes, std::int64_t aligned, std::int64_t &start,
                                          std::int64_t &stop, std::int16_t *&dst) noexcept {
  if (nbytes % 2 != 0) return Place::odd_length;
  // addresses stay whole samples: even byte counts, even aligned sizes
  if (nbytes < 0 || aligned < nbytes || aligned % 2 != 0) return Place::bad_alignment;
  const std::int64_t first = address_ / 2;
  const std::int64_t count = nbytes / 2;
  const auto room = static_cast<std::int64_t>(data_samples_);
  // An aligned tail may have carried the address past the data area, so first is tested before
  // room - first is used.
  if (first > room || count > room - first) return Place::overflow;
  start = address_;
  if (__builtin_add_overflow(address_, aligned, &stop)) return Place::overflow;
  dst = mem_.data() + head_samples_ + first;
  address_ = stop;
  return Place::ok;
}

}  // namespace velmora::cmdforge
