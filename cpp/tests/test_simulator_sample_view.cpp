// The sample view's engines on plain data: the pull that lays pieces from a
// fake source end to end as segments, and the stepped join of a range plan
// over buffers of doubles, against a plain reading of the same samples.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/simulator/sample_join.h"
#include "core/simulator/sample_pull.h"
#include "core/simulator/segments.h"

using namespace velmora::simulator;

namespace {
// Builds timelines and range plans from small scripted inputs and checks them against answers
// worked out one sample at a time. FakeSource feeds pull_until, which turns pieces into segments
// of a SampleTimeline, and bounds() flattens those segments for comparison. For the join,
// four_segments() gives a layout with touching segments and gaps, and each_joined_range() runs a
// check over many plans made from it. The join tests count their mismatches and report only the
// first few, so the closing check on the count is what covers the whole sweep.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Hands out the given pieces in order, then the end; keeps the number of
// each piece kept, and can be told to fail at a keep.
class FakeSource final : public PieceSource {
 public:
  explicit FakeSource(std::vector<PulledPiece> pieces) : pieces_(std::move(pieces)) {}
  PulledPiece next() override {
    // The end is returned without moving at_, so asking again gives the end again and taken()
    // counts only pieces really handed out.
    if (at_ == pieces_.size()) return {};
    last_ = at_;
    return pieces_[at_++];
  }
  void keep() override {
    // Throws before recording anything, so a failed keep leaves the list of kept pieces as it was.
    if (fail_keep) throw std::runtime_error("keep failed");
    kept.push_back(last_);
  }
  // Drops the latest record, so it may only follow a keep that succeeded; pop_back on an empty
  // vector is undefined.
  void unkeep() noexcept override { kept.pop_back(); }
  std::size_t taken() const { return at_; }
  std::vector<std::size_t> kept;
  bool fail_keep = false;

 private:
  std::vector<PulledPiece> pieces_;
  std::size_t at_ = 0, last_ = 0;
};

PulledPiece piece(std::int64_t d) { return {PulledPiece::Kind::Piece, d}; }
// The duration of -1 must be ignored for a skip: the row with two skips expects neither a refusal
// nor a shift of the segments.
PulledPiece skip() { return {PulledPiece::Kind::Skip, -1}; }

// Segments [0,10) [10,20) [30,35) [40,44).
SegmentIndex four_segments() {
  SegmentIndex index;
  index.add(0, 10);
  index.add(10, 20);
  index.add(30, 35);
  index.add(40, 44);
  return index;
}

// Calls f(start, stop, step, plan) for each range of -3 .. 48 and each of a
// few steps whose plan over `index` joins pieces.
template <class F>
void each_joined_range(const SegmentIndex &index, F f) {
  // Starts before the first segment and ends after the last, so plans also cover uncovered edges.
  // A step of 50 takes a single sample from nearly every non-empty range; only -3..48 gives two,
  // at -3 and 47.
  for (std::int64_t start = -3; start <= 46; ++start)
    for (std::int64_t stop = start; stop <= 48; ++stop)
      for (std::int64_t step : {1, 2, 3, 7, 50}) {
        const Plan plan = plan_range(index, start, stop);
        if (plan.kind == Plan::Kind::Joined) f(start, stop, step, plan);
      }
}

std::vector<std::int64_t> bounds(const SampleTimeline &t) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < t.index.size(); ++i) {
    out.push_back(t.index[i].begin);
    out.push_back(t.index[i].end);
  }
  return out;
}
}  // namespace

CORE_TEST("simulator.sample_pull_lays_pieces_end_to_end_up_to_the_stop") {
  struct Row {
    std::string name;
    std::vector<PulledPiece> pieces;
    std::int64_t stop;
    std::vector<std::int64_t> bounds;  // begin, end of each segment
    std::int64_t pointer;
    std::size_t taken;
  };
  // Pieces are laid whole: with a stop of 5, the piece of 4 falls short and the piece of 6 carries
  // the pointer to 10. The stop is tested after a piece is laid, so a stop of 0 still takes one.
  // Zero-length pieces are taken from the source but leave no segment, hence five taken for two
  // segments.
  const Row rows[] = {
      {"stops once the stop is reached", {piece(4), piece(6), piece(5)}, 10, {0, 4, 4, 10}, 10, 2},
      {"passes the stop inside a piece", {piece(4), piece(6), piece(5)}, 5, {0, 4, 4, 10}, 10, 2},
      {"takes one piece even at the stop", {piece(3), piece(3)}, 0, {0, 3}, 3, 1},
      {"zero pieces make no segment", {piece(0), piece(2), piece(0), piece(0), piece(2)}, 4, {0, 2, 2, 4}, 4, 5},
      {"skipped pieces count for nothing", {skip(), piece(2), skip(), piece(1)}, 3, {0, 2, 2, 3}, 3, 4},
      {"the end comes first", {piece(2)}, 100, {0, 2}, 2, 1},
      {"nothing to pull", {}, 10, {}, 0, 0},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    SampleTimeline t;
    FakeSource src(row.pieces);
    pull_until(t, src, row.stop);
    CHECK_EQ(bounds(t), row.bounds);
    CHECK_EQ(t.wave_pointer, row.pointer);
    CHECK_EQ(t.generated_end, row.pointer);
    CHECK_EQ(src.taken(), row.taken);
    // One keep belongs to each segment; skipped and zero-length pieces must not be kept, or the
    // two lists would drift apart.
    CHECK_EQ(src.kept.size(), t.index.size());
  }
}

CORE_TEST("simulator.sample_pull_failures_keep_the_pointer") {
  {
    CHECK_SCOPE("no progress");
    SampleTimeline t;
    FakeSource src({piece(2), piece(0), piece(0), piece(0), piece(0), piece(5)});
    try {
      // The last argument limits how many pieces in a row may take no time. The piece of 2 is
      // laid, then the third zero piece reaches the limit, at sample 2.
      pull_until(t, src, 100, 3);
      CHECK(false);
    } catch (const PullError &e) {
      CHECK(e.kind == PullError::Kind::NoProgress);
      CHECK_EQ(e.message,
               std::string("The play makes no progress: 3 instructions in a row take no output time at sample 2"));
    }
    CHECK_EQ(t.wave_pointer, std::int64_t{0});  // as it was
    CHECK_EQ(bounds(t), (std::vector<std::int64_t>{0, 2}));  // what was added stays
    // the next pull starts at the pointer but lays its piece after the segments
    FakeSource more({piece(5)});
    // The segment [0,2) already covers the stop of 1, yet a piece is still pulled because the
    // pointer is 0. It begins at 2, so the pointer ends at 7 and not at 5.
    pull_until(t, more, 1);
    CHECK_EQ(bounds(t), (std::vector<std::int64_t>{0, 2, 2, 7}));
    CHECK_EQ(t.wave_pointer, std::int64_t{7});
  }
  {
    CHECK_SCOPE("time range");
    SampleTimeline t;
    // Five samples are left before the largest time. The first piece of 3 fits and ends at kMax -
    // 2; the second would end at kMax + 1, so it is refused before any segment or keep is left for
    // it.
    t.wave_pointer = kMax - 5;
    FakeSource src({piece(3), piece(3)});
    CHECK_THROWS(PullError, pull_until(t, src, kMax));
    CHECK_EQ(bounds(t), (std::vector<std::int64_t>{kMax - 5, kMax - 2}));
    CHECK_EQ(t.wave_pointer, kMax - 5);
    CHECK_EQ(src.kept.size(), std::size_t{1});
  }
  {
    CHECK_SCOPE("the source fails to keep");
    SampleTimeline t;
    FakeSource src({piece(2), piece(3)});
    // With the keep failing on the first piece, no segment may remain, otherwise the index would
    // hold a segment the source has no record of.
    src.fail_keep = true;
    CHECK_THROWS(std::runtime_error, pull_until(t, src, 10));
    CHECK_EQ(t.index.size(), std::size_t{0});
    CHECK_EQ(t.wave_pointer, std::int64_t{0});
  }
}

CORE_TEST("simulator.sample_join_steps_as_slicing_does") {
  // Stepping against counting the elements one by one.
  for (std::int64_t step = 1; step <= 7; ++step)
    for (std::int64_t offset = 0; offset <= 12; ++offset)
      for (std::int64_t len = 0; len <= 12; ++len) {
        // Takes a piece lying at offset within a stepped range and finds which of its elements are
        // hit. For offset 5, length 4 and step 3 the piece spans 5..8 and only 6 is hit: count is
        // 1, first is 2 (its place in the output) and k is 1 (its distance into the piece).
        const Stepping at(offset, len, step);
        std::int64_t first = -1, count = 0;
        for (std::int64_t x = offset; x < offset + len; ++x)
          if (x % step == 0) {
            if (first < 0) first = x / step;
            ++count;
          }
        // first and k are compared only when something is hit; for an empty hit the counting loop
        // leaves first at -1, which says nothing about the result.
        if (at.count != count || (count && (at.first != first || offset + at.k != first * step))) {
          CHECK_SCOPE("offset " + std::to_string(offset) + " len " + std::to_string(len) + " step " +
                      std::to_string(step));
          CHECK_EQ(at.count, count);
          CHECK_EQ(at.first, first);
        }
      }
  // The length is rounded up: 7 elements by 3 gives positions 0, 3 and 6. With kMax by kMax only
  // position 0 is hit, and adding the step before dividing would overflow.
  CHECK_EQ(stepped_length(0, 3), std::int64_t{0});
  CHECK_EQ(stepped_length(7, 3), std::int64_t{3});
  CHECK_EQ(stepped_length(kMax, kMax), std::int64_t{1});
  const Stepping far(kMax - 1, 1, kMax);  // no intermediate value leaves the range
  CHECK_EQ(far.count, std::int64_t{0});
  CHECK_EQ(far.first, std::int64_t{1});
}

CORE_TEST("simulator.sample_join_matches_a_plain_reading") {
  // Segments [0,10) [10,20) [30,35) [40,44): samples 1000*i + offset; the
  // third read backwards and the fourth every other double of its buffer;
  // the second is the category's zeros (no buffer).
  const SegmentIndex index = four_segments();
  std::vector<double> s0(10), s2(5), s3(8, -1.0);
  for (int i = 0; i < 10; ++i) s0[static_cast<std::size_t>(i)] = i;
  for (int i = 0; i < 5; ++i) s2[static_cast<std::size_t>(4 - i)] = 2000 + i;
  for (int i = 0; i < 4; ++i) s3[static_cast<std::size_t>(2 * i)] = 3000 + i;
  // Each entry is a pointer to the first sample and a stride in bytes. The reversed buffer
  // therefore starts at its last double with -8, and the spread one uses 16 to jump over the -1.0
  // fillers, which would show up in the output if the stride were wrong.
  const SegmentSamples seg[] = {
      {reinterpret_cast<const char *>(s0.data()), 8},
      {},
      {reinterpret_cast<const char *>(s2.data() + 4), -8},
      {reinterpret_cast<const char *>(s3.data()), 16},
  };
  auto plain = [](std::int64_t x) -> double {
    if (x >= 0 && x < 10) return static_cast<double>(x);
    if (x >= 30 && x < 35) return static_cast<double>(2000 + x - 30);
    if (x >= 40 && x < 44) return static_cast<double>(3000 + x - 40);
    return 0.0;
  };
  int mismatches = 0;
  each_joined_range(index, [&](std::int64_t start, std::int64_t stop, std::int64_t step, const Plan &plan) {
        std::vector<SegmentSamples> samples;
        // The samples must line up one to one with the plan's pieces; a zeros piece gets an empty
        // entry and its segment number is not used.
        for (const Piece &p : plan.pieces) samples.push_back(p.zeros ? SegmentSamples{} : seg[p.segment]);
        // Filled with -7.0, a value the plain reading does not produce, so an element the join
        // leaves unwritten shows as a mismatch.
        std::vector<double> out(static_cast<std::size_t>(stepped_length(stop - start, step)), -7.0);
        std::vector<double> want;
        for (std::int64_t x = start; x < stop; x += step) want.push_back(plain(x));
        const bool ok = join_stepped(plan, samples, step, out);
        if ((!ok || out != want) && mismatches++ < 3) {
          CHECK_SCOPE("range " + std::to_string(start) + ".." + std::to_string(stop) + " step " + std::to_string(step));
          CHECK(ok);
          CHECK_EQ(out, want);
        }
      });
  CHECK_EQ(mismatches, 0);
  // pieces that do not fit the output are refused
  const Plan plan = plan_range(index, 5, 15);
  // The range 5..15 takes five samples from each of two segments, ten in all. Three output slots
  // are too few, and one sample entry does not match the plan's pieces.
  std::vector<SegmentSamples> samples(plan.pieces.size(), seg[0]);
  std::vector<double> small(3);
  CHECK(!join_stepped(plan, samples, 1, small));
  CHECK(!join_stepped(plan, std::span<const SegmentSamples>(samples).first(1), 1, small));
}

CORE_TEST("simulator.sample_join_range_lengths") {
  struct Row {
    std::int64_t start, stop;
    std::optional<std::int64_t> length;
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // A reversed range has length 0, even from kMax to kMin, while nullopt is kept for lengths above
  // kMax: -1..kMax holds 2^63 samples.
  const Row rows[] = {
      {0, 10, 10}, {10, 10, 0}, {10, 0, 0}, {-5, 5, 10}, {kMin, kMax, std::nullopt},
      {-1, kMax, std::nullopt}, {0, kMax, kMax}, {kMin, -1, kMax}, {kMin, 0, std::nullopt}, {kMax, kMin, 0},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::to_string(row.start) + ".." + std::to_string(row.stop));
    CHECK_EQ(range_length(row.start, row.stop).value_or(-1), row.length.value_or(-1));
  }
}

CORE_TEST("simulator.sample_pull_restores_a_saved_timeline") {
  struct Row {
    std::string name;
    std::vector<std::pair<std::int64_t, std::int64_t>> segments;
    std::int64_t generated_end;
    std::size_t restored;  // segments taken before the first refused one
    bool whole;
  };
  // Restoring stops at the first refused segment, so after {3,3} the valid {4,5} is not tried.
  // Whole means only that no segment ends past the generated end: segments up to 3 with an end of
  // 5 are whole, one ending at 8 with an end of 7 is not.
  const Row rows[] = {
      {"in order with gaps", {{-5, 0}, {0, 3}, {10, 12}}, 12, 3, true},
      {"an empty segment", {{0, 3}, {3, 3}, {4, 5}}, 5, 1, true},
      {"a reversed segment", {{4, 2}}, 5, 0, true},
      {"overlapping", {{0, 3}, {2, 5}}, 5, 1, true},
      {"past the generated end", {{0, 3}, {3, 8}}, 7, 2, false},
      {"nothing", {}, -3, 0, true},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    SampleTimeline t;
    t.generated_end = row.generated_end;
    std::size_t taken = 0;
    for (auto [b, e] : row.segments) {
      if (!t.restore_segment(b, e)) break;
      ++taken;
    }
    CHECK_EQ(taken, row.restored);
    CHECK_EQ(t.index.size(), row.restored);
    CHECK_EQ(t.restored_whole(), row.whole);
  }
}

CORE_TEST("simulator.sample_pull_refuses_a_negative_duration") {
  SampleTimeline t;
  // The negative piece is taken and refused, and the piece of 4 after it stays in the source,
  // hence two taken. The segment from the first piece stays while the pointer does not move.
  FakeSource src({piece(2), piece(-3), piece(4)});
  try {
    pull_until(t, src, 100);
    CHECK(false);
  } catch (const PullError &e) {
    CHECK(e.kind == PullError::Kind::NegativeDuration);
    CHECK_EQ(e.message, std::string("Negative duration -3 of a pulled instruction"));
  }
  CHECK_EQ(bounds(t), (std::vector<std::int64_t>{0, 2}));
  CHECK_EQ(t.wave_pointer, std::int64_t{0});
  CHECK_EQ(src.taken(), std::size_t{2});
}

CORE_TEST("simulator.sample_join_cuts_match_a_plain_reading") {
  // Each cut, read as a slice [from:to:step] of its segment (or zeros), laid
  // end to end, gives the range's samples every step-th: the segments hold
  // their own positions, so the result must be the positions themselves.
  const SegmentIndex index = four_segments();
  int mismatches = 0;
  each_joined_range(index, [&](std::int64_t start, std::int64_t stop, std::int64_t step, const Plan &plan) {
        // For 5..35 by 7 the positions are 5, 12, 19, 26 and 33. The cut of the second segment
        // must start at 2, since 10 + 2 is 12, and 26 lies in a gap, so the result is 5, 12, 19,
        // -1, 33.
        const std::vector<SteppedCut> cuts = stepped_cuts(plan, step);
        std::vector<std::int64_t> got, want;
        for (const SteppedCut &c : cuts) {
          if (c.zeros) {
            // -1 marks an uncovered sample; the segments begin at 0, so it cannot be mistaken for
            // a covered position.
            got.insert(got.end(), static_cast<std::size_t>(c.count), -1);
            continue;
          }
          std::int64_t n = 0;
          for (std::int64_t x = c.from; x < c.to; x += step, ++n) got.push_back(index[c.segment].begin + x);
          if (n != c.count) got.push_back(-99);  // the count differs from the slice's
        }
        for (std::int64_t x = start; x < stop; x += step) want.push_back(index.covers(x) ? x : -1);
        if (got != want && mismatches++ < 3) {
          CHECK_SCOPE("range " + std::to_string(start) + ".." + std::to_string(stop) + " step " + std::to_string(step));
          CHECK_EQ(got, want);
        }
      });
  CHECK_EQ(mismatches, 0);
}

CORE_TEST("simulator.sample_join_reads_only_float64_buffers") {
  struct Row {
    std::string format;
    int ndim;
    std::int64_t itemsize, length, expected;
    bool joinable;
  };
  // Size alone does not decide: "q" also has 8-byte items but holds integers. Big-endian doubles,
  // a second dimension and a length other than the expected one are refused as well.
  const Row rows[] = {
      {"d", 1, 8, 5, 5, true},   {"=d", 1, 8, 5, 5, true}, {"<d", 1, 8, 5, 5, true},
      {">d", 1, 8, 5, 5, false}, {"f", 1, 4, 5, 5, false}, {"d", 2, 8, 5, 5, false},
      {"d", 1, 8, 4, 5, false},  {"B", 1, 1, 5, 5, false}, {"q", 1, 8, 5, 5, false},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.format + " ndim " + std::to_string(row.ndim) + " length " + std::to_string(row.length));
    CHECK_EQ(joinable_float64(row.format, row.ndim, row.itemsize, row.length, row.expected), row.joinable);
  }
}
