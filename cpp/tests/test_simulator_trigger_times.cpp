// The trigger line read as a sequence: cursor, search, count, equality and
// preview text, each against a plain scan of the line's times.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "core/simulator/trigger_line.h"
#include "core/simulator/trigger_times.h"

using namespace velmora::simulator;

namespace {
// Checks reads and searches over a TriggerLine, which keeps its times as runs, against loops over
// the same times unpacked into a vector. times() does the unpacking and the scan helpers give the
// reference answers. Several tests change the line during or between reads, because cursors,
// searches and comparisons must follow the line as it is at that moment and not as it was when
// they began.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::vector<std::int64_t> times(const TriggerLine &line) {
  std::vector<std::int64_t> out;
  for (std::uint64_t i = 0; i < line.size(); ++i) out.push_back(line.at(i));
  return out;
}

std::optional<std::uint64_t> scan_find(const std::vector<std::int64_t> &ts, std::int64_t t, std::uint64_t start,
                                       std::uint64_t stop) {
  // Bounded by the line's size as well as by stop, so a start past the end or a stop of UINT64_MAX
  // simply finds nothing.
  for (std::uint64_t i = start; i < stop && i < ts.size(); ++i)
    if (ts[i] == t) return i;
  return std::nullopt;
}

std::uint64_t scan_count(const std::vector<std::int64_t> &ts, std::int64_t t) {
  std::uint64_t n = 0;
  for (std::int64_t x : ts) n += x == t;
  return n;
}

// Lines as runs: rising, falling, flat (repeated times), single, extreme.
const std::vector<std::vector<TriggerLine::Run>> kLines = {
    {},
    {{7, 0, 1}},
    {{0, 10, 5}},
    {{5, 0, 3}, {9, 0, 1}},
    {{100, -50, 3}, {0, 7, 4}},
    {{3, 3, 4}, {12, 3, 2}, {-6, 6, 3}},
    {{kMax - 20, 10, 3}, {kMin, 1, 2}},
};
}  // namespace

CORE_TEST("simulator.trigger_times_find_and_count_as_a_scan") {
  int n = 0;
  for (const auto &runs : kLines) {
    CHECK_SCOPE("line " + std::to_string(n++));
    TriggerLine line;
    CHECK(line.assign_runs(runs));
    const auto ts = times(line);
    // Aimed at the line with extreme times: kMax - 20, kMax - 10 and kMax are on it, kMax - 5
    // falls between two of them, and kMin and kMin + 1 are its second run. The loop below covers
    // the times of the other lines.
    std::vector<std::int64_t> probes = {kMin, kMin + 1, kMax, kMax - 20, kMax - 10, kMax - 5, -1};
    for (std::int64_t t = -10; t <= 120; ++t) probes.push_back(t);
    for (std::int64_t t : probes) {
      CHECK_EQ(count_time(line, t), scan_count(ts, t));
      // Goes one past the size, so searches starting at the end and beyond it are included; the
      // stops give an empty, a short and an unlimited search.
      for (std::uint64_t start = 0; start <= ts.size() + 1; ++start)
        for (std::uint64_t stop : {start, start + 1, start + 3, std::uint64_t{UINT64_MAX}}) {
          if (find_time(line, t, start, stop) != scan_find(ts, t, start, stop)) {
            CHECK_SCOPE("time " + std::to_string(t) + " in [" + std::to_string(start) + ", " + std::to_string(stop) +
                        ")");
            // 99 stands for not found in the report. The longest line has nine times, so it cannot
            // be a real index.
            CHECK_EQ(find_time(line, t, start, stop).value_or(99), scan_find(ts, t, start, stop).value_or(99));
          }
        }
    }
  }
}

CORE_TEST("simulator.trigger_times_cursor_steps_and_survives_a_changed_line") {
  TriggerLine line;
  // A run is a first time, a step and a count, so the line reads 0, 2, 4, 50, 50, 10, 9, 8, which
  // covers a rising, a flat and a falling run.
  const TriggerLine::Run runs[] = {{0, 2, 3}, {50, 0, 2}, {10, -1, 3}};
  CHECK(line.assign_runs(runs));
  const auto ts = times(line);
  TriggerCursor cur;
  std::vector<std::int64_t> stepped;
  for (std::uint64_t i = 0; i < line.size(); ++i) {
    stepped.push_back(cur.at(line, i));
    cur.advance(line);
  }
  CHECK_EQ(stepped, ts);
  // out of order and after the line changed under it: every read is the line's time now
  TriggerCursor jump;
  CHECK_EQ(jump.at(line, 6), std::int64_t{9});
  CHECK_EQ(jump.at(line, 1), std::int64_t{2});
  line.assign(std::vector<std::int64_t>{4, 8});
  CHECK_EQ(jump.at(line, 1), std::int64_t{8});
  // This cursor had stepped past the end of the eight-time line, and index 0 now belongs to a line
  // of two, so its old place is of no use.
  CHECK_EQ(cur.at(line, 0), std::int64_t{4});
}

CORE_TEST("simulator.trigger_times_equality_and_preview") {
  TriggerLine a, b;
  CHECK(same_times(a, b));
  a.assign(std::vector<std::int64_t>{0, 10, 20, 20});
  const TriggerLine::Run same[] = {{0, 10, 3}, {20, 0, 1}};
  CHECK(b.assign_runs(same));
  CHECK(same_times(a, b));  // the same times kept as other runs
  CHECK(b.append_train(0, 1));
  CHECK(!same_times(a, b));  // one longer
  const TriggerLine::Run other[] = {{0, 10, 3}, {21, 0, 1}};
  CHECK(b.assign_runs(other));
  CHECK(!same_times(a, b));

  struct Row {
    std::vector<TriggerLine::Run> runs;
    std::string text;
  };
  // Up to 20 times are written in full; from 21 on only the first ten and the last three. The line
  // of 10^12 times has to be previewed by position, as unpacking it is out of the question; its
  // last time is 3 * (10^12 - 1).
  const Row rows[] = {
      {{}, "[]"},
      {{{-5, 0, 1}}, "[-5]"},
      {{{0, 1, 20}}, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]"},
      {{{0, 1, 21}}, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ..., 18, 19, 20]"},
      {{{0, 3, 1'000'000'000'000}}, "[0, 3, 6, 9, 12, 15, 18, 21, 24, 27, ..., 2999999999991, 2999999999994, "
                                    "2999999999997]"},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.text);
    TriggerLine line;
    CHECK(line.assign_runs(row.runs));
    CHECK_EQ(preview_text(line), row.text);
  }
}

CORE_TEST("simulator.trigger_times_search_bounds_as_list_index") {
  struct Row {
    std::int64_t start, stop;
    std::uint64_t size, from, to;
  };
  // A negative bound has the size added and then stops at 0: -2 of 5 becomes 3, -9 becomes 0.
  // Bounds above the size are passed on unclipped, so the search itself must stop at the line's
  // end. A stop below the start, as in 2 and 0, is an empty search.
  const Row rows[] = {
      {0, kMax, 5, 0, static_cast<std::uint64_t>(kMax)}, {-2, 5, 5, 3, 5}, {-9, -1, 5, 0, 4},
      {kMin, kMin, 5, 0, 0}, {2, -5, 5, 2, 0}, {-1, -1, 0, 0, 0}, {7, 9, 5, 7, 9},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::to_string(row.start) + ", " + std::to_string(row.stop) + " of " + std::to_string(row.size));
    const SearchBounds b = search_bounds(row.start, row.stop, row.size);
    CHECK_EQ(b.start, row.from);
    CHECK_EQ(b.stop, row.to);
  }
}

CORE_TEST("simulator.trigger_times_stepped_reading_matches_a_scan") {
  for (const auto &runs : kLines) {
    TriggerLine line;
    if (!line.assign_runs(runs)) continue;
    const std::vector<std::int64_t> ts = times(line);
    const auto n = static_cast<std::int64_t>(ts.size());
    for (std::int64_t step : {1, 2, 3, -1, -2}) {
      for (std::int64_t start = 0; start < n; ++start) {
        std::vector<std::int64_t> want;
        // Walks until the index leaves the line at either end, and the number of times found is
        // the count asked for below. On 0, 10, 20, 30, 40 a start of 3 and a step of -2 give 30
        // and 10.
        for (std::int64_t i = start; i >= 0 && i < n; i += step) want.push_back(ts[static_cast<std::size_t>(i)]);
        std::vector<std::int64_t> got;
        CHECK(each_stepped(line, start, step, want.size(), [&](std::int64_t t) {
          got.push_back(t);
          return true;
        }));
        if (got != want) {
          CHECK_SCOPE("start " + std::to_string(start) + " step " + std::to_string(step));
          CHECK_EQ(got, want);
        }
      }
    }
  }
  TriggerLine line;
  line.append_train(3, 4);
  int calls = 0;
  // The callback refuses at its second call, so reading must stop there with two of the four times
  // unread and report false.
  CHECK(!each_stepped(line, 0, 1, 4, [&](std::int64_t) { return ++calls < 2; }));
  CHECK_EQ(calls, 2);
}

CORE_TEST("simulator.trigger_times_searches_read_a_changing_line_where_it_stands") {
  struct Row {
    std::string name;
    int change_at;        // the test of this many times changes the line
    std::uint64_t keep;   // to its first `keep` times (0: empties it)
    std::optional<std::uint64_t> found;  // of 4, in a line 0, 2, ..., 18
    std::uint64_t counted;               // of even times up to 6 (0, 2, 4, 6)
  };
  // The changing test still answers for the time it was given. Emptying the line at the first test
  // counts 0 and nothing more. Shrinking it to {0} at the third test still finds 4 at index 2, and
  // counts 0, 2 and 4. Shrinking to {0, 2} at the first test removes index 2 before it is reached.
  const Row rows[] = {
      {"unchanged", 0, 10, 2, 4},
      {"shrunk before the find", 1, 2, std::nullopt, 2},
      {"emptied", 1, 0, std::nullopt, 1},
      {"shrunk after the find", 3, 1, 2, 3},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    for (int pass = 0; pass < 2; ++pass) {
      TriggerLine line;
      line.append_train(2, 10);
      int tests = 0;
      // Hands out the line anew at each call, so the search can ask for its current state after a
      // test has changed it.
      auto now = [&]() -> const TriggerLine & { return line; };
      auto test = [&](std::int64_t t, std::int64_t wanted_max, bool exact) {
        if (++tests == row.change_at) {
          std::vector<std::int64_t> kept;
          for (std::uint64_t i = 0; i < row.keep; ++i) kept.push_back(2 * static_cast<std::int64_t>(i));
          line.assign(kept);
        }
        return exact ? t == wanted_max : t <= wanted_max;
      };
      if (pass == 0)
        CHECK(find_where(now, 0, 100, [&](std::int64_t t) { return test(t, 4, true); }) == row.found);
      else
        CHECK_EQ(count_where(now, [&](std::int64_t t) { return test(t, 6, false); }), row.counted);
    }
  }
  // bounds of the search
  TriggerLine line;
  line.append_train(1, 5);
  auto now = [&]() -> const TriggerLine & { return line; };
  CHECK(find_where(now, 2, 4, [](std::int64_t t) { return t == 1; }) == std::nullopt);
  CHECK(find_where(now, 2, 4, [](std::int64_t t) { return t == 3; }) == std::optional<std::uint64_t>(3));
}

CORE_TEST("simulator.trigger_times_equality_with_items") {
  struct Row {
    std::string name;
    std::vector<std::int64_t> items;
    int shrink_at;  // the comparison of item i (1-based) drops the line's last time; 0: never
    bool equal;
  };
  // In both shrinking rows the line ends with two times against three items, so the answer is
  // false although every comparison made agrees.
  const Row rows[] = {
      {"the same times", {0, 3, 6}, 0, true},
      {"one differs", {0, 4, 6}, 0, false},
      {"shorter", {0, 3}, 0, false},
      {"longer", {0, 3, 6, 9}, 0, false},
      {"the line shrinks at the first comparison", {0, 3, 6}, 1, false},
      {"the line shrinks below the items meanwhile", {0, 3, 6}, 2, false},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    TriggerLine line;
    line.append_train(3, 3);
    int compared = 0;
    const bool equal = equals_items(
        [&]() -> const TriggerLine & { return line; }, [&] { return static_cast<std::uint64_t>(row.items.size()); },
        [&](std::uint64_t i, std::int64_t t) {
          if (++compared == row.shrink_at) {
            std::vector<std::int64_t> ts = times(line);
            ts.pop_back();
            line.assign(ts);
          }
          return row.items[i] == t;
        });
    CHECK_EQ(equal, row.equal);
  }
}

CORE_TEST("simulator.trigger_times_time_equal_to_a_number") {
  struct Row {
    double d;
    std::optional<std::int64_t> time;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 2^63 as a double is one past kMax and has no time, while -2^63 is exactly kMin and has one.
  // 1e300 is whole but out of range. 4503599627370497 is 2^52 + 1, which a double still holds
  // exactly.
  const Row rows[] = {
      {0.0, 0},         {-0.0, 0},       {3.0, 3},          {-7.0, -7},
      {2.5, std::nullopt}, {-0.5, std::nullopt}, {std::nan(""), std::nullopt}, {inf, std::nullopt},
      {-inf, std::nullopt}, {9223372036854775808.0, std::nullopt}, {-9223372036854775808.0, kMin},
      {1e300, std::nullopt}, {4503599627370497.0, 4503599627370497},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::to_string(row.d));
    CHECK(time_equal_to(row.d) == row.time);
  }
}
