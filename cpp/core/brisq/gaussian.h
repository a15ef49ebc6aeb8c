// The Gaussian envelope computed without the waveform package.
#pragma once

#include <cstdint>

#include "core/numeric.h"

namespace velmora::brisq {

// Number of samples of a Gaussian of `width` seconds at `srate` samples per
// second: width * srate + 1 rounded half to even. `status` says why there is
// none (NaN, infinite, beyond int64); a negative count is returned as is.
num::IntStatus gaussian_count(double width, double srate, std::int64_t &n) noexcept;

// n samples of exp(-(t/s)^2) on n equally spaced t from -width/2 to +width/2
// (both ends included), s = width / (4 sqrt(ln 2)): 1 at t = 0, 1/2 at
// t = +-width/4, 1/16 at both ends. out must hold n values; n >= 0.
void gaussian_fill(double width, std::int64_t n, double *out) noexcept;

}  // namespace velmora::brisq
