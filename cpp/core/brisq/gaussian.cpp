#include "core/brisq/gaussian.h"

#include <cmath>

namespace velmora::brisq {

num::IntStatus gaussian_count(double width, double srate, std::int64_t &n) noexcept {
  return num::round_to_int64(width * srate + 1.0, n);
}

void gaussian_fill(double width, std::int64_t n, double *out) noexcept {
  if (n <= 0) return;
  const double start = -width / 2;
  const double stop = width / 2;
  const double s = width / (4 * std::sqrt(std::log(2.0)));
  // The time axis as an evenly spaced range computes it: i * step + start,
  // the last point set to the stop exactly.
  const std::int64_t div = n - 1;
  const double delta = stop - start;
  const double step = div > 0 ? delta / static_cast<double>(div) : 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    double t;
    if (div == 0)
      t = start;
    else if (step == 0)
      t = static_cast<double>(i) / static_cast<double>(div) * delta + start;
    else
      t = static_cast<double>(i) * step + start;
    if (div > 0 && i == div) t = stop;
    const double x = t / s;
    out[i] = std::exp(-(x * x));
  }
}

}  // namespace velmora::brisq
