/*
 * Lays pulled pieces end to end on a timeline, and checks segments put back from a saved state.
 * pull_until advances a local position and stores it in wave_pointer only on a normal exit, while
 * the index and generated_end grow with each piece.
 */
#include "core/simulator/sample_pull.h"

#include <limits>

namespace velmora::simulator {

bool SampleTimeline::restore_segment(std::int64_t begin, std::int64_t end) {
  if (begin >= end) return false;
  if (index.size() && begin < index[index.size() - 1].end) return false;
  index.add(begin, end);
  return true;
}

bool SampleTimeline::restored_whole() const {
  return index.size() == 0 || generated_end >= index[index.size() - 1].end;
}

void pull_until(SampleTimeline &t, PieceSource &source, std::int64_t stop, std::int64_t idle_limit) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t p = t.wave_pointer;
  std::int64_t idle = 0;  // pieces in a row that took no output time
  for (;;) {
    const PulledPiece got = source.next();
    if (got.kind == PulledPiece::Kind::End) break;
    if (got.kind == PulledPiece::Kind::Skip) continue;
    const std::int64_t d = got.duration;
    if (d < 0)
      throw PullError{PullError::Kind::NegativeDuration,
                      "Negative duration " + std::to_string(d) + " of a pulled instruction"};
    // A run of idle_limit zero-length pieces passes and the next one throws, so idle - 1 in the
    // message equals the limit. Skipped pieces neither count nor reset the run.
    if (d == 0 && ++idle > idle_limit)
      throw PullError{PullError::Kind::NoProgress,
                      "The play makes no progress: " + std::to_string(idle - 1) +
                          " instructions in a row take no output time at sample " + std::to_string(p)};
    if (d > 0) {
      idle = 0;
      const std::size_t n = t.index.size();
      if (n && p < t.index[n - 1].end) p = t.index[n - 1].end;
      if (p > kMax - d) throw PullError{PullError::Kind::Overflow, "the play passes the simulator's time range"};
      source.keep();  // the samples and the segment are added together or not at all
      try {
        t.index.add(p, p + d);
      } catch (...) {
        source.unkeep();
        throw;
      }
      p += d;
      t.generated_end = p;
    }
    // A piece that crosses the stop is kept whole: from 0 with stop 10, two pieces of 8 end at 16.
    if (p >= stop) break;
  }
  t.wave_pointer = p;
  // Matters when wave_pointer stood past the last segment and no piece of positive duration came.
  if (p > t.generated_end) t.generated_end = p;
}

}  // namespace velmora::simulator
