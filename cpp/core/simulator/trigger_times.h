// The trigger line read as a sequence of times, in line order: a cursor
// that steps on in O(1), the search and count of one time (by arithmetic on
// the runs, whatever their length), equality of two lines and the text of a
// line as its sequence object shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/simulator/trigger_line.h"

namespace velmora::simulator {

// A place in a line, checked against the line before each read (the line may
// have changed since the cursor was set).
struct TriggerCursor {
  std::uint64_t index = 0;
  std::size_t run = 0;
  std::int64_t offset = 0;
  // The time at index i (i < line.size()), moving the cursor there.
  std::int64_t at(const TriggerLine &line, std::uint64_t i);
  // Steps to the next index (the cursor stands on a time of the line).
  void advance(const TriggerLine &line);
};

// The offset k in [from, to) at which run r holds time t, if any.
std::optional<std::int64_t> offset_of(const TriggerLine::Run &r, std::int64_t t, std::int64_t from, std::int64_t to);
// The first index in [start, stop) holding time t, if any.
std::optional<std::uint64_t> find_time(const TriggerLine &line, std::int64_t t, std::uint64_t start,
                                       std::uint64_t stop);
// The time that equals the number `d`; none when no time can (a fraction,
// NaN, an infinity, a value past the int64 range).
std::optional<std::int64_t> time_equal_to(double d) noexcept;
// How many times of the line equal t.
std::uint64_t count_time(const TriggerLine &line, std::int64_t t);
// Whether two lines hold the same times in the same order.
bool same_times(const TriggerLine &a, const TriggerLine &b);
// Searches and comparisons whose test of a time may change the line (it runs
// the program's own code): `line()` gives the line as it is now and is read
// anew at every step, so a line that grows, shrinks or empties meanwhile is
// read where it stands.
//
// The first index in [start, stop) whose time `equal` accepts.
template <class LineNow, class Eq>
std::optional<std::uint64_t> find_where(LineNow line, std::uint64_t start, std::uint64_t stop, Eq equal) {
  TriggerCursor cur;
  for (std::uint64_t i = start; i < stop && i < line().size(); ++i)
    if (equal(cur.at(line(), i))) return i;
  return std::nullopt;
}
// How many times `equal` accepts.
template <class LineNow, class Eq>
std::uint64_t count_where(LineNow line, Eq equal) {
  TriggerCursor cur;
  std::uint64_t found = 0;
  for (std::uint64_t i = 0; i < line().size(); ++i) found += equal(cur.at(line(), i)) ? 1 : 0;
  return found;
}
// Whether the line equals a sequence of `other_size()` items as one list
// equals another: item by item (`equal_at(i, time)`) while both last, then
// by their lengths, both lengths read anew at every step.
template <class LineNow, class OtherSize, class ItemEq>
bool equals_items(LineNow line, OtherSize other_size, ItemEq equal_at) {
  bool equal = other_size() == line().size();
  TriggerCursor cur;
  for (std::uint64_t i = 0; equal && i < other_size() && i < line().size(); ++i) equal = equal_at(i, cur.at(line(), i));
  return equal && other_size() == line().size();
}

// The indexes [start, stop) that a search of a line of `size` times covers,
// from bounds as a list's index() takes them: a negative bound counts from
// the end, clamped at 0.
struct SearchBounds {
  std::uint64_t start, stop;
};
SearchBounds search_bounds(std::int64_t start, std::int64_t stop, std::uint64_t size) noexcept;

// Hands `out` the `count` times at indexes start, start + step, ... (each
// one inside the line, as a slice's adjusted indices are), in that order;
// stops early, answering false, when `out` answers false.
template <class Out>
bool each_stepped(const TriggerLine &line, std::int64_t start, std::int64_t step, std::uint64_t count, Out out) {
  TriggerCursor cur;
  std::int64_t pos = start;
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!out(cur.at(line, static_cast<std::uint64_t>(pos)))) return false;
    if (k + 1 < count) pos += step;  // the next index lies inside the line, so this cannot overflow
  }
  return true;
}

// "[t0, t1, ...]": every time of a line of up to 20, else the first 10,
// "..." and the last 3.
std::string preview_text(const TriggerLine &line);

}  // namespace velmora::simulator
