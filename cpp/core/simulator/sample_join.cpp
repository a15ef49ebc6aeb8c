/*
 * Works out which elements of each piece remain when a range is taken every step-th, and copies
 * them into one output. stepped_cuts and join_stepped both walk the pieces in plan order with a
 * running offset, and a Stepping made from that offset places each piece, so the two agree on the
 * counts.
 */
#include "core/simulator/sample_join.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmora::simulator {

std::optional<std::int64_t> range_length(std::int64_t start, std::int64_t stop) {
  if (stop <= start) return 0;
  // The difference can pass int64: from the lowest int64 to 0 is 2^63, one more than the maximum,
  // hence the wider type.
  const __int128 n = static_cast<__int128>(stop) - start;
  if (n > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

std::int64_t stepped_length(std::int64_t length, std::int64_t step) {
  return length <= 0 ? 0 : (length - 1) / step + 1;
}

Stepping::Stepping(std::int64_t offset, std::int64_t len, std::int64_t step) {
  // With offset 5, len 7 and step 3, rem is 2, so first is 2, k is 1 and count is (7 - 1 - 1) / 3
  // + 1 = 2: range positions 6 and 9.
  const std::int64_t rem = offset % step;
  first = offset / step + (rem != 0);
  k = rem == 0 ? 0 : step - rem;
  count = k < len ? (len - 1 - k) / step + 1 : 0;
}

std::vector<SteppedCut> stepped_cuts(const Plan &plan, std::int64_t step) {
  std::vector<SteppedCut> cuts;
  cuts.reserve(plan.pieces.size());
  std::int64_t offset = 0;  // of the piece within the range
  for (const Piece &p : plan.pieces) {
    const std::int64_t len = p.length();
    const Stepping at(offset, len, step);
    // A large step can pass over the whole piece; k is then capped at len, and count is 0.
    cuts.push_back(SteppedCut{p.zeros, p.segment, p.zeros ? 0 : p.from + std::min(at.k, len), p.zeros ? 0 : p.to,
                              at.count});
    offset += len;
  }
  return cuts;
}

bool joinable_float64(std::string_view format, int ndim, std::int64_t itemsize, std::int64_t length,
                      std::int64_t expected) noexcept {
  const bool dbl = format == "d" || format == "=d" || format == "<d";
  return dbl && ndim == 1 && itemsize == 8 && length == expected;
}

bool join_stepped(const Plan &plan, std::span<const SegmentSamples> samples, std::int64_t step,
                  std::span<double> out) {
  if (samples.size() != plan.pieces.size()) return false;
  const auto n = static_cast<std::int64_t>(out.size());
  std::int64_t offset = 0;  // of the piece within the range
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const Piece &p = plan.pieces[i];
    const std::int64_t len = p.length();
    const Stepping at(offset, len, step);
    // Tested by subtraction, since first + count could overflow, and before the output pointer is
    // formed.
    if (at.first > n || at.count > n - at.first) return false;
    double *to = out.data() + at.first;
    const SegmentSamples &s = samples[i];
    if (p.zeros || !s.base) {
      std::memset(to, 0, static_cast<std::size_t>(at.count) * sizeof(double));
    } else {
      const std::int64_t from = p.from + at.k;  // within the segment, as every later element
      if (step == 1 && s.stride == static_cast<std::int64_t>(sizeof(double))) {
        std::memcpy(to, s.base + from * s.stride, static_cast<std::size_t>(at.count) * sizeof(double));
      } else {
        // Copying bytes lets the stride put a sample at an address that is not aligned for a
        // double.
        for (std::int64_t j = 0; j < at.count; ++j)  // j * step < len - k
          std::memcpy(to + j, s.base + (from + j * step) * s.stride, sizeof(double));
      }
    }
    offset += len;
  }
  return true;
}

}  // namespace velmora::simulator
