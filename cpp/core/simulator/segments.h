// The sample view's segment index: one segment per pulled instruction of
// positive duration, [begin, end) in output samples, laid end to end from
// the first; and the plan that assembles a requested range from segments
// and zero blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::simulator {

class SegmentIndex {
 public:
  struct Segment {
    std::int64_t begin, end;
  };
  // Adds [begin, end), begin at or after the end of the last segment and
  // begin < end. Returns its number.
  std::size_t add(std::int64_t begin, std::int64_t end);
  std::size_t size() const { return segs_.size(); }
  const Segment &operator[](std::size_t i) const { return segs_[i]; }
  // Number of the segment with begin <= pos < end, or size() when none.
  std::size_t find(std::int64_t pos) const;
  bool covers(std::int64_t pos) const { return find(pos) != segs_.size(); }
  // Segments overlapping [start, stop): numbers first .. last - 1.
  void overlapping(std::int64_t start, std::int64_t stop, std::size_t &first, std::size_t &last) const;

 private:
  std::vector<Segment> segs_;
};

// A piece of an assembled range: zeros, or a part [from, to) (offsets in
// the segment) of one segment.
struct Piece {
  bool zeros;
  std::size_t segment;
  std::int64_t from, to;  // for zeros: to - from is the length
  std::int64_t length() const { return to - from; }
};

// How [start, stop) (start <= stop) is made from the index:
//   kind None:   no segment overlaps; the result is zeros of the length;
//   kind Inside: the range lies inside one segment (begin <= start, stop < end);
//   kind Joined: the pieces, in order, joined end to end.
struct Plan {
  enum class Kind { None, Inside, Joined } kind;
  std::vector<Piece> pieces;  // Inside: the one segment part; Joined: every piece
};
Plan plan_range(const SegmentIndex &index, std::int64_t start, std::int64_t stop);

}  // namespace velmora::simulator
