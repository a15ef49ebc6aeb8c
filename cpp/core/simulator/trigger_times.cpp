/*
 * Reads a trigger line as a plain sequence of times: stepping, searching, counting, comparing and
 * printing. Searches for a known time work run by run through offset_of, while comparison and
 * printing go index by index with a TriggerCursor. The cursor caches its run and offset, and falls
 * back to the line's binary search when they no longer match the index asked for.
 */
#include "core/simulator/trigger_times.h"

#include <algorithm>

#include "core/numeric.h"

namespace velmora::simulator {

std::int64_t TriggerCursor::at(const TriggerLine &line, std::uint64_t i) {
  const auto &runs = line.runs();
  // advance can leave run one past the last run, so the bound on run must be tested before
  // runs[run] is read.
  bool valid = i == index && run < runs.size() && offset < runs[run].count && line.before(run) + offset == i;
  if (!valid) {
    line.locate(i, run, offset);
    index = i;
  }
  return TriggerLine::time_in(runs[run], offset);
}

void TriggerCursor::advance(const TriggerLine &line) {
  ++index;
  if (++offset == line.runs()[run].count) {
    ++run;
    offset = 0;
  }
}

std::optional<std::int64_t> offset_of(const TriggerLine::Run &r, std::int64_t t, std::int64_t from, std::int64_t to) {
  if (from >= to) return std::nullopt;
  // All times of such a run are equal, so the earliest allowed offset is the answer; this also
  // keeps the division below away from zero.
  if (r.period == 0) return t == r.start ? std::optional<std::int64_t>(from) : std::nullopt;
  __int128 gap = static_cast<__int128>(t) - r.start;
  if (gap % r.period != 0) return std::nullopt;
  // Falling runs work too: start 30, period -10 and t = 10 give gap -20 and k = 2.
  __int128 k = gap / r.period;
  if (k < from || k >= to) return std::nullopt;
  return static_cast<std::int64_t>(k);
}

std::optional<std::uint64_t> find_time(const TriggerLine &line, std::int64_t t, std::uint64_t start,
                                       std::uint64_t stop) {
  stop = std::min(stop, line.size());
  const auto &runs = line.runs();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::uint64_t b = line.before(r), e = b + static_cast<std::uint64_t>(runs[r].count);
    if (e <= start) continue;
    if (b >= stop) break;
    // Turns line indexes into offsets of this run: a run of 5 times from index 4, searched over
    // [6, 8), gives offsets [2, 4).
    auto from = static_cast<std::int64_t>(std::max(b, start) - b);
    auto to = static_cast<std::int64_t>(std::min(e, stop) - b);
    if (auto k = offset_of(runs[r], t, from, to)) return b + static_cast<std::uint64_t>(*k);
  }
  return std::nullopt;
}

std::uint64_t count_time(const TriggerLine &line, std::int64_t t) {
  std::uint64_t found = 0;
  for (const auto &r : line.runs()) {
    // A run of period 0 holds its time count times over; any other run can hold t at most once.
    if (r.period == 0)
      found += t == r.start ? static_cast<std::uint64_t>(r.count) : 0;
    else
      found += offset_of(r, t, 0, r.count).has_value();
  }
  return found;
}

bool same_times(const TriggerLine &a, const TriggerLine &b) {
  if (a.size() != b.size()) return false;
  TriggerCursor ca, cb;
  // Times are compared rather than runs, because the same times can be split into runs in
  // different ways.
  for (std::uint64_t i = 0; i < a.size(); ++i) {
    if (ca.at(a, i) != cb.at(b, i)) return false;
    ca.advance(a);
    cb.advance(b);
  }
  return true;
}

std::string preview_text(const TriggerLine &line) {
  const std::uint64_t n = line.size();
  std::string out = "[";
  TriggerCursor cur;
  auto put = [&](std::uint64_t i) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(cur.at(line, i));
  };
  if (n <= 20) {
    for (std::uint64_t i = 0; i < n; ++i) put(i);
  } else {
    for (std::uint64_t i = 0; i < 10; ++i) put(i);
    out += ", ...";
    // n is above 20 here, so n - 3 cannot wrap and the tail does not overlap the first ten.
    for (std::uint64_t i = n - 3; i < n; ++i) put(i);
  }
  out += ']';
  return out;
}

std::optional<std::int64_t> time_equal_to(double d) noexcept {
  std::int64_t t;
  // Casting back rejects fractions: 2.5 truncates to 2, and 2.0 differs from 2.5.
  if (num::trunc_to_int64(d, t) != num::IntStatus::ok || static_cast<double>(t) != d) return std::nullopt;
  return t;
}

SearchBounds search_bounds(std::int64_t start, std::int64_t stop, std::uint64_t size) noexcept {
  auto clamp = [size](std::int64_t b) -> std::uint64_t {
    // A bound past the end is passed through unclamped; find_time limits stop to the line's size
    // itself.
    if (b >= 0) return static_cast<std::uint64_t>(b);
    // For size 10, a bound of -1 gives back = 1 and index 9, and -12 gives 0.
    const std::uint64_t back = static_cast<std::uint64_t>(-(b + 1)) + 1;  // -b, without overflow at the minimum
    return back >= size ? 0 : size - back;
  };
  return {clamp(start), clamp(stop)};
}

}  // namespace velmora::simulator
