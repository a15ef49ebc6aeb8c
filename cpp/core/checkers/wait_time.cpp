// Wait-time helpers: the cycles an instruction of an expanded list gets from
// the filler after it, held against its overhead (or a group owner's head).
#include "core/checkers/checks.h"

namespace velmora::checkers {

namespace {
constexpr std::int64_t kNopReach = 100;   // no-operations counted after an instruction
constexpr std::int64_t kDelayExtra = 5;   // cycles a following delay adds to its own wait

// The interpreter's list indexing: a negative position counts from the end.
std::size_t at(const ListView &list, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(list.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw ListIndexError{};
  return static_cast<std::size_t>(i);
}
}  // namespace

std::int64_t count_nops(const ListView &list, std::int64_t start) {
  const auto n = static_cast<std::int64_t>(list.size());
  std::int64_t count = 1;
  for (std::int64_t i = 0; i < kNopReach; ++i) {
    // start + i + 1 without overflow: a start at or past the end stops at once.
    if (start >= n) break;
    const std::int64_t j = start + i + 1;
    if (j >= n) break;
    if (!list.items[at(list, j)].is(kNop)) break;
    ++count;
  }
  return count;
}

Num ir_calculate_time(Host &host, const ListView &list, std::int64_t index) {
  const auto n = static_cast<std::int64_t>(list.size());
  if (index >= n - 1) throw IndexOutOfBounds{};
  const std::size_t xp = at(list, index);
  const std::size_t yp = at(list, index + 1);
  const Item &x = list.items[xp];
  const Item &y = list.items[yp];
  if (x.in(kFix)) {
    if (y.is(kDelay)) return host.add(host.wait_time(list, yp), Num::of(kDelayExtra));
    return Num::of(count_nops(list, index));
  }
  if ((x.in(kPre) && !x.is(kNop)) || x.in(kUnfix) || x.in(kOverlap)) return Num::of(count_nops(list, index));
  return Num::of(0);
}

void check_wait_time(Host &host, const ListView &list) {
  for (std::size_t p = 0; p < list.size(); ++p) {
    const Item &x = list.items[p];
    if (x.is(kNop)) continue;
    Num w = ir_calculate_time(host, list, static_cast<std::int64_t>(p));
    Num need = x.in(kUnfix) ? host.irhead(list, p) : host.overhead(list, p);
    if (host.less(w, need)) host.report(Finding::wait_time, list, p);
  }
}

}  // namespace velmora::checkers
