/*
 * Finds the segment that holds a position or the ones that overlap a range, and turns a requested
 * range into ordered pieces. The lookups are binary searches over one vector, so they work only
 * while callers add non-empty segments in order and without overlap. plan_range takes its
 * candidates from overlapping and fills the gaps between them with zeros.
 */
#include "core/simulator/segments.h"

#include <algorithm>

namespace velmora::simulator {

std::size_t SegmentIndex::add(std::int64_t begin, std::int64_t end) {
  segs_.push_back(Segment{begin, end});
  return segs_.size() - 1;
}

std::size_t SegmentIndex::find(std::int64_t pos) const {
  // the last segment with begin <= pos
  auto it = std::upper_bound(segs_.begin(), segs_.end(), pos,
                             [](std::int64_t p, const Segment &s) { return p < s.begin; });
  if (it == segs_.begin()) return segs_.size();
  --it;
  return pos < it->end ? static_cast<std::size_t>(it - segs_.begin()) : segs_.size();
}

void SegmentIndex::overlapping(std::int64_t start, std::int64_t stop, std::size_t &first, std::size_t &last) const {
  // segments are ordered and disjoint: those with end > start and begin < stop
  auto lo = std::upper_bound(segs_.begin(), segs_.end(), start,
                             [](std::int64_t p, const Segment &s) { return p < s.end; });
  auto hi = std::lower_bound(segs_.begin(), segs_.end(), stop,
                             [](const Segment &s, std::int64_t p) { return s.begin < p; });
  first = static_cast<std::size_t>(lo - segs_.begin());
  // The max matters when start > stop: with [0,10), [10,20), [20,30), start 25 and stop 5 give lo
  // = 2 and hi = 1, and last becomes 2, an empty range.
  last = std::max(first, static_cast<std::size_t>(hi - segs_.begin()));
}

Plan plan_range(const SegmentIndex &index, std::int64_t start, std::int64_t stop) {
  Plan plan{Plan::Kind::None, {}};
  std::size_t first, last;
  index.overlapping(start, stop, first, last);
  if (first == last) return plan;
  const auto &f = index[first];
  // The test on stop is strict, so a range ending exactly at f.end becomes Joined with one piece.
  if (last - first == 1 && f.begin <= start && stop < f.end) {
    plan.kind = Plan::Kind::Inside;
    plan.pieces.push_back(Piece{false, first, start - f.begin, stop - f.begin});
    return plan;
  }
  plan.kind = Plan::Kind::Joined;
  std::int64_t pos = start;  // first position not yet placed
  // With segments [0,10) and [10,30), the range [5,35) gives part 5..10 of segment 0, part 0..20
  // of segment 1, then zeros 30..35.
  for (std::size_t i = first; i < last; ++i) {
    const auto &s = index[i];
    if (s.begin > pos) plan.pieces.push_back(Piece{true, 0, pos, s.begin});
    std::int64_t from = std::max(pos, s.begin), to = std::min(stop, s.end);
    plan.pieces.push_back(Piece{false, i, from - s.begin, to - s.begin});
    pos = to;
  }
  if (pos < stop) plan.pieces.push_back(Piece{true, 0, pos, stop});
  return plan;
}

}  // namespace velmora::simulator
