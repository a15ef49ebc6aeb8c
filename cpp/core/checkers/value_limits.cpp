// The checkers' numeric limits on plain numbers, and their kind bits.
#include "core/checkers/value_limits.h"

#include <cmath>

#include "core/checkers/program.h"
#include "core/numeric.h"

namespace velmora::checkers {

// Comparisons with NaN are false, so the negated <= reports NaN, which a plain x > limit would let
// through.
bool over(double x, std::int64_t limit) noexcept { return !(x <= static_cast<double>(limit)); }
bool over(std::int64_t x, std::int64_t limit) noexcept { return x > limit; }

bool misaligned_ns(double ns) noexcept {
  if (!std::isfinite(ns)) return true;
  // Rounding comes before the grid test, so 31.6 counts as 32 and passes, while 24 leaves 8 and
  // fails. A negative multiple passes too, since -0.0 equals 0.0.
  return std::fmod(num::round_half_even(ns), static_cast<double>(kCaptureGridNs)) != 0.0;
}

bool peak_over(std::span<const double> samples) noexcept {
  // Stops at the first sample out of bounds; an empty span has none and passes.
  for (double d : samples)
    if (!(std::fabs(d) <= static_cast<double>(kEnvelopePeakMax))) return true;
  return false;
}

std::uint32_t kind_bits(ir::Kind kind) noexcept {
  using ir::Kind;
  switch (kind) {
    case Kind::IRNop: return kNop;
    case Kind::IRDelay: return kDelay;
    case Kind::IRWait: return kWait;
    case Kind::IRWaitTrig: return kWaitTrig;
    case Kind::IRFrameRst: return kFrameRst;
    case Kind::IRCapture: return kCapture;
    case Kind::IRPlayImm: return kPlayImm;
    case Kind::IRFrame: return kFrame;
    case Kind::IREnvelope: return kEnvelope;
    default: return 0;
  }
}

}  // namespace velmora::checkers
