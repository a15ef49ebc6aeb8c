// The sample view's assembly of a requested range taken every step-th: where
// each piece of a range plan meets the stepped output, and the join of the
// pieces' 64-bit float samples into one output buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/simulator/segments.h"

namespace velmora::simulator {

// The length of a requested range [start, stop): 0 when stop <= start; none
// when it passes the int64 range.
std::optional<std::int64_t> range_length(std::int64_t start, std::int64_t stop);

// The number of samples that [0, length) taken every step-th gives (step >= 1).
std::int64_t stepped_length(std::int64_t length, std::int64_t step);

// Where a piece of `len` samples at `offset` in the range meets the output
// taken every step-th from the range's start: the index `first` of its first
// output element, that element's offset `k` in the piece and the number
// `count` of its elements. No intermediate value leaves the int64 range,
// whatever the step (offset, len >= 0, step >= 1).
struct Stepping {
  std::int64_t first, k, count;
  Stepping(std::int64_t offset, std::int64_t len, std::int64_t step);
};

// A plan's piece as the output taken every step-th meets it: `count` zeros,
// or the elements of the part [from, to) of a segment taken every step-th
// (what slicing the segment's samples [from:to:step] gives, `count` of them).
struct SteppedCut {
  bool zeros;
  std::size_t segment;
  std::int64_t from, to, count;
};
std::vector<SteppedCut> stepped_cuts(const Plan &plan, std::int64_t step);

// Whether a buffer holds samples the join reads directly: one dimension of
// `length` 64-bit floats in the machine's order (format "d", "=d" or "<d"),
// `expected` being the segment's length.
bool joinable_float64(std::string_view format, int ndim, std::int64_t itemsize, std::int64_t length,
                      std::int64_t expected) noexcept;

// The samples of one segment as the join reads them: the address of its
// first sample and the distance in bytes between samples (any sign); a null
// base for the category's zeros.
struct SegmentSamples {
  const char *base = nullptr;
  std::int64_t stride = 0;
};

// Writes the samples of a plan's pieces, taken every step-th, into `out`
// (of stepped_length(range length, step) elements); samples[i] are those of
// the segment of plan.pieces[i] (unread for a piece of zeros). False, with
// `out` partly written, when the pieces do not fit `out`.
bool join_stepped(const Plan &plan, std::span<const SegmentSamples> samples, std::int64_t step,
                  std::span<double> out);

}  // namespace velmora::simulator
