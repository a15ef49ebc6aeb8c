// The simulator's trigger line (runs of trigger times and the look-up of
// the next trigger) and the sample view's segment index and range plan.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "check.h"
#include "core/simulator/segments.h"
#include "core/simulator/trigger_line.h"

using namespace velmora::simulator;

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Every time of the line, one by one.
std::vector<std::int64_t> times(const TriggerLine &line) {
  std::vector<std::int64_t> out;
  for (std::uint64_t i = 0; i < line.size(); ++i) out.push_back(line.at(i));
  return out;
}

// The first time at or after `clock`, in line order, by a plain scan.
std::optional<std::int64_t> scan_next(const std::vector<std::int64_t> &ts, std::int64_t clock) {
  for (std::int64_t t : ts)
    if (t >= clock) return t;
  return std::nullopt;
}

// The line's own look-up of the next trigger at or after a clock.
std::optional<std::int64_t> next_trigger(const TriggerLine &line, std::int64_t clock) {
  return line.next_at_or_after(clock);
}
}  // namespace

CORE_TEST("simulator.trigger_line_lays_out_trains_end_to_end") {
  TriggerLine line;
  CHECK(line.empty());
  CHECK_EQ(line.last(), std::int64_t{0});
  CHECK(line.append_train(10, 3));  // 0 10 20
  CHECK(line.append_train(5, 0));   // nothing
  CHECK(line.append_train(7, 1));   // 20: a train starts at the last time
  CHECK(line.append_train(4, 3));   // 20 24 28
  CHECK_EQ(times(line), (std::vector<std::int64_t>{0, 10, 20, 20, 20, 24, 28}));
  CHECK_EQ(line.size(), std::uint64_t{7});
  CHECK_EQ(line.runs().size(), std::size_t{3});
  CHECK_EQ(line.runs()[1].period, std::int64_t{0});  // a run of one has no period
  CHECK_EQ(line.last(), std::int64_t{28});
}

CORE_TEST("simulator.trigger_line_refuses_what_leaves_the_int64_range") {
  TriggerLine line;
  CHECK(line.append_train(kMax / 2, 2));
  const std::uint64_t version = line.version();
  CHECK(!line.append_train(kMax / 2, 3));  // the last time would pass the range
  CHECK_EQ(line.version(), version);       // and the line is unchanged
  CHECK_EQ(line.size(), std::uint64_t{2});
  CHECK(line.append_train(1, 2));
  CHECK(line.version() != version);
  const TriggerLine::Run bad[] = {{0, 1, 3}, {5, 1, 0}};
  CHECK(!line.assign_runs(bad));  // an empty run
  CHECK_EQ(line.size(), std::uint64_t{4});
  const TriggerLine::Run far[] = {{kMax - 1, 1, 3}};
  CHECK(!line.assign_runs(far));
  CHECK_EQ(line.size(), std::uint64_t{4});
}

CORE_TEST("simulator.trigger_line_next_trigger") {
  // Lines given as times (kept as runs of one spacing) or as runs, whose
  // order need not be sorted; every look-up against a plain scan.
  const std::vector<std::vector<std::int64_t>> lines = {
      {},
      {0},
      {0, 10, 20, 30, 40},
      {5, 5, 5, 9},
      {100, 50, 0, 7, 14, 21},  // a falling run, then a rising one
      {3, 1000, 1001, 1002, 40},
  };
  int n = 0;
  for (const auto &ts : lines) {
    CHECK_SCOPE("line " + std::to_string(n++));
    TriggerLine line;
    line.assign(ts);
    CHECK_EQ(times(line), ts);
    for (std::int64_t clock = 0; clock <= 1010; ++clock) {
      if (next_trigger(line, clock) != scan_next(ts, clock)) {
        CHECK_SCOPE("clock " + std::to_string(clock));
        CHECK_EQ(next_trigger(line, clock).value_or(-1), scan_next(ts, clock).value_or(-1));
        break;
      }
    }
  }
}

CORE_TEST("simulator.trigger_line_long_trains_cost_one_run") {
  TriggerLine line;
  CHECK(line.append_train(3, 1'000'000'000'000));
  CHECK_EQ(line.runs().size(), std::size_t{1});
  CHECK_EQ(line.at(999'999'999'999), std::int64_t{2'999'999'999'997});
  CHECK_EQ(next_trigger(line, 2'999'999'999'995).value_or(-1), std::int64_t{2'999'999'999'997});
  CHECK(!next_trigger(line, 2'999'999'999'998).has_value());
  const TriggerLine::Run runs[] = {{0, 1, kMax}};
  CHECK(line.assign_runs(runs));
  CHECK_EQ(line.size(), static_cast<std::uint64_t>(kMax));
  CHECK_EQ(next_trigger(line, kMax - 1).value_or(-1), kMax - 1);
  CHECK(!line.append_train(1, 1));  // the count of times would pass the range
}

CORE_TEST("simulator.segments_index_finds_and_overlaps") {
  SegmentIndex index;
  index.add(0, 10);
  index.add(10, 20);
  index.add(30, 35);
  struct Find {
    std::int64_t pos;
    std::size_t seg;  // 3: none
  };
  for (const Find &f : {Find{-1, 3}, Find{0, 0}, Find{9, 0}, Find{10, 1}, Find{19, 1}, Find{20, 3}, Find{29, 3},
                        Find{30, 2}, Find{34, 2}, Find{35, 3}}) {
    CHECK_SCOPE("position " + std::to_string(f.pos));
    CHECK_EQ(index.find(f.pos), f.seg);
    CHECK_EQ(index.covers(f.pos), f.seg != 3);
  }
  struct Range {
    std::int64_t start, stop;
    std::size_t first, last;
  };
  for (const Range &r : {Range{0, 0, 0, 0}, Range{5, 15, 0, 2}, Range{20, 30, 2, 2}, Range{19, 31, 1, 3},
                         Range{40, 50, 3, 3}, Range{-5, 0, 0, 0}}) {
    CHECK_SCOPE("range " + std::to_string(r.start) + ".." + std::to_string(r.stop));
    std::size_t first = 99, last = 99;
    index.overlapping(r.start, r.stop, first, last);
    CHECK_EQ(first, r.first);
    CHECK_EQ(last, r.last);
  }
}

CORE_TEST("simulator.segments_plan_a_range") {
  SegmentIndex index;
  index.add(0, 10);
  index.add(10, 20);
  index.add(30, 35);
  // a piece as text: "z<length>" for zeros, "s<segment>[from,to)" for a part
  auto text = [](const Plan &p) {
    std::vector<std::string> out;
    for (const Piece &x : p.pieces)
      out.push_back(x.zeros ? std::string("z").append(std::to_string(x.length()))
                            : std::string("s").append(std::to_string(x.segment)).append("[").append(std::to_string(x.from))
                                  .append(",").append(std::to_string(x.to)).append(")"));
    return out;
  };
  struct Row {
    std::int64_t start, stop;
    Plan::Kind kind;
    std::vector<std::string> pieces;
  };
  const Row rows[] = {
      {2, 7, Plan::Kind::Inside, {"s0[2,7)"}},
      {2, 10, Plan::Kind::Joined, {"s0[2,10)"}},  // a range to a segment's end is joined
      {5, 15, Plan::Kind::Joined, {"s0[5,10)", "s1[0,5)"}},
      {15, 33, Plan::Kind::Joined, {"s1[5,10)", "z10", "s2[0,3)"}},
      {-4, 3, Plan::Kind::Joined, {"z4", "s0[0,3)"}},
      {32, 40, Plan::Kind::Joined, {"s2[2,5)", "z5"}},
      {32, 36, Plan::Kind::Joined, {"s2[2,5)", "z1"}},
      {19, 21, Plan::Kind::Joined, {"s1[9,10)", "z1"}},
      {20, 30, Plan::Kind::None, {}},
      {50, 60, Plan::Kind::None, {}},
      {4, 4, Plan::Kind::Inside, {"s0[4,4)"}},  // an empty range inside a segment
  };
  for (const Row &row : rows) {
    CHECK_SCOPE("range " + std::to_string(row.start) + ".." + std::to_string(row.stop));
    const Plan p = plan_range(index, row.start, row.stop);
    CHECK(p.kind == row.kind);
    CHECK_EQ(text(p), row.pieces);
    std::int64_t total = 0;
    for (const Piece &x : p.pieces) total += x.length();
    if (p.kind == Plan::Kind::Joined) CHECK_EQ(total, row.stop - row.start);
  }
}

CORE_TEST("simulator.trigger_line_wait_from_a_clock") {
  TriggerLine line;
  const TriggerLine::Run runs[] = {{-10, 5, 3}, {kMax - 1, 0, 1}};
  CHECK(line.assign_runs(runs));  // -10 -5 0, then kMax - 1
  struct Row {
    std::int64_t clock;
    std::optional<std::int64_t> time, distance;  // no time: no trigger; no distance: past 64 bits
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Row rows[] = {
      {-12, -10, 2}, {-10, -10, 0}, {-7, -5, 2}, {0, 0, 0}, {1, kMax - 1, kMax - 2},
      {kMax - 1, kMax - 1, 0}, {kMax, std::nullopt, std::nullopt},
      {kMin, -10, kMax - 9},  // -10 - kMin = 2**63 - 10 fits
  };
  for (const Row &row : rows) {
    CHECK_SCOPE("clock " + std::to_string(row.clock));
    auto w = line.wait_from(row.clock);
    CHECK_EQ(w.has_value(), row.time.has_value());
    if (!w || !row.time) continue;
    CHECK_EQ(w->time, *row.time);
    CHECK_EQ(w->distance.has_value(), row.distance.has_value());
    if (w->distance && row.distance) CHECK_EQ(*w->distance, *row.distance);
  }
  TriggerLine far;
  const TriggerLine::Run high[] = {{kMax - 1, 0, 1}};
  CHECK(far.assign_runs(high));
  auto w = far.wait_from(-5);  // kMax + 4 samples: past 64 bits
  CHECK(w.has_value() && w->time == kMax - 1 && !w->distance.has_value());
}
