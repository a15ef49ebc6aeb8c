// The sample view's pull: instructions taken from a source one at a time
// until the generated samples reach a stop, each instruction of positive
// duration laid end to end as one segment of the view's timeline. The
// source holds the samples themselves; this engine only places them.
#pragma once

#include <cstdint>
#include <string>

#include "core/simulator/segments.h"

namespace velmora::simulator {

// What a source hands out next: a piece of `duration` samples (a negative
// one is refused), a piece to pass over (it counts for nothing), or the end
// of the play.
struct PulledPiece {
  enum class Kind { Piece, Skip, End } kind = Kind::End;
  std::int64_t duration = 0;
};

// Where the pull takes its instructions from. Any member but unkeep may
// throw; the pull then stops and the exception passes on.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  virtual PulledPiece next() = 0;
  // Keeps the samples of the piece handed out last as the next segment
  // (only for a positive duration); nothing is kept when it throws.
  virtual void keep() = 0;
  // Takes back what keep() kept last: the segment could not be added.
  virtual void unkeep() noexcept = 0;
};

// A failure of the pull itself.
struct PullError {
  enum class Kind { NoProgress, Overflow, NegativeDuration };
  Kind kind;
  std::string message;
};

// The segments pulled so far and where the next pull starts.
struct SampleTimeline {
  SegmentIndex index;
  std::int64_t wave_pointer = 0;   // where the next pull starts, as the callers see it
  std::int64_t generated_end = 0;  // end of the last segment pulled
  // Whether both positions lie inside segments.
  bool covers(std::int64_t start, std::int64_t stop) const { return index.covers(start) && index.covers(stop); }
  // Adds a segment read back from a saved state; false (nothing added) when
  // it is empty or begins before the end of the last one.
  bool restore_segment(std::int64_t begin, std::int64_t end);
  // Whether a restored timeline holds together: no segment ends past
  // generated_end.
  bool restored_whole() const;
};

// A pull that takes this many instructions in a row without output time
// fails: the source hands out zero-length pieces without end (a loop whose
// waits all land on a trigger at the clock, say) and never reaches the stop.
inline constexpr std::int64_t kIdleLimit = std::int64_t{1} << 20;

// Pulls until the generated samples reach `stop` (at least one piece when
// the source has one left). The pull starts at wave_pointer; after a failed
// pull the segments may reach past it, and a piece pulled then is laid after
// them, so segments never overlap. Throws PullError (or what the source
// throws): wave_pointer is then as it was, the segments added stay.
void pull_until(SampleTimeline &timeline, PieceSource &source, std::int64_t stop,
                std::int64_t idle_limit = kIdleLimit);

}  // namespace velmora::simulator
