#include "core/optimizations/ddr_rewrite.h"

#include <cstdint>

namespace velmora::optimizations {

std::vector<Retarget> retargets(std::span<const Kind> items, const std::vector<bool> &dropped,
                                std::span<const char> fake) {
  const std::size_t n = items.size();
  std::size_t next_real_kept = SIZE_MAX;  // first kept non-label at or after i
  std::size_t next_real = SIZE_MAX;       // first non-label at or after i
  std::vector<Retarget> found;
  for (std::size_t i = n; i-- > 0;) {
    if (!fake[i]) {
      next_real = i;
      if (!dropped[i]) next_real_kept = i;
      continue;
    }
    if (items[i] == Kind::label && next_real != SIZE_MAX && dropped[next_real])
      found.push_back({i, next_real, next_real_kept});
  }
  return {found.rbegin(), found.rend()};
}

RewritePlan plan_rewrite(std::span<const Kind> items, std::span<const char> fake) {
  RewritePlan plan;
  const std::size_t n = items.size();
  std::vector<bool> dropped(n, false);
  // next_play[i]: the first play at or after i (n when none).
  std::vector<std::size_t> next_play(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_play[i] = items[i] == Kind::play ? i : next_play[i + 1];
  plan.kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (items[i]) {
      case Kind::wait:
        if (next_play[i] < n) plan.delays.emplace_back(i, next_play[i]);
        dropped[i] = true;
        break;
      case Kind::delay:
      case Kind::owner:
        dropped[i] = true;
        break;
      case Kind::play:
        plan.has_play = true;
        plan.kept.push_back(i);
        break;
      default:
        plan.kept.push_back(i);
    }
  }
  plan.retarget = retargets(items, dropped, fake);
  return plan;
}

TrimPlan plan_trim(std::span<const Kind> items, std::span<const std::int64_t> caps, std::span<const char> fake) {
  TrimPlan plan;
  const std::size_t n = items.size();
  plan.dropped.assign(n, false);
  plan.kept.reserve(n);
  if (n == 0) return plan;
  std::int64_t count = 0;
  std::int64_t cap = caps[0];
  for (std::size_t i = 0; i < n; ++i) {
    if (items[i] == Kind::nop) {
      if (count < INT64_MAX) ++count;
      if (count <= cap) {
        plan.kept.push_back(i);
      } else {
        plan.dropped[i] = true;
      }
    } else if (items[i] == Kind::label) {
      plan.kept.push_back(i);
      if (count > INT64_MIN) --count;
    } else {
      plan.kept.push_back(i);
      count = 0;
      cap = caps[i];
    }
  }
  // A jump label names the first item after it that is no label; when that
  // item is dropped, the label moves on to the next item kept.
  plan.retarget = retargets(items, plan.dropped, fake);
  return plan;
}

}  // namespace velmora::optimizations
