/*
 * Stores trigger times as arithmetic runs and answers lookups by time or by index with binary
 * searches. Every run enters through push, which keeps three vectors in step: the runs, the
 * running maximum of their times and the running count. The appending and replacing methods check
 * ranges before they push, so later arithmetic on a stored run gives times that fit 64 bits. Each
 * change of the line also raises the version that walkers compare.
 */
#include "core/simulator/trigger_line.h"

#include <algorithm>
#include <limits>

namespace velmora::simulator {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
bool fits(__int128 v) { return v >= kMin && v <= kMax; }
}  // namespace

std::int64_t TriggerLine::run_last(const Run &r) { return time_in(r, r.count - 1); }

// A run with a negative period falls, so its largest time is its first one.
std::int64_t TriggerLine::run_max(const Run &r) { return r.period >= 0 ? run_last(r) : r.start; }

std::int64_t TriggerLine::last() const { return runs_.empty() ? 0 : run_last(runs_.back()); }

void TriggerLine::push(Run r) {
  if (r.count == 1) r.period = 0;
  std::int64_t m = run_max(r);
  // Runs may go back in time, but the running maximum never falls, which is what lets
  // next_at_or_after search it by bisection.
  prefix_max_.push_back(prefix_max_.empty() ? m : std::max(prefix_max_.back(), m));
  size_ += static_cast<std::uint64_t>(r.count);
  prefix_end_.push_back(size_);
  runs_.push_back(r);
}

bool TriggerLine::append_train(std::int64_t period, std::int64_t count) {
  if (count <= 0) return true;
  // The new train's first trigger repeats the line's last time: after a line ending at 20, period
  // 10 and count 3 lay out 20, 30, 40.
  std::int64_t start = last();
  if (!fits(static_cast<__int128>(start) + static_cast<__int128>(period) * (count - 1))) return false;
  // size_ never exceeds kMax here, so the unsigned subtraction cannot wrap.
  if (static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(kMax) - size_) return false;
  push(Run{start, period, count});
  ++version_;
  return true;
}

void TriggerLine::assign(std::span<const std::int64_t> times) {
  clear();
  std::size_t i = 0;
  while (i < times.size()) {
    // the longest stretch with one spacing, kept as one run
    std::size_t j = i + 1;
    std::int64_t period = 0;
    // Two neighbours whose spacing does not fit 64 bits are not joined; the first then becomes a
    // run of one. For 0, 10, 20, 25, 30 the loop makes the runs (0, 10, 3) and (25, 5, 2).
    if (j < times.size() && fits(static_cast<__int128>(times[j]) - times[i])) {
      period = times[j] - times[i];
      while (j < times.size() && static_cast<__int128>(times[j]) - times[j - 1] == period) ++j;
    }
    push(Run{times[i], period, static_cast<std::int64_t>(j - i)});
    i = j;
  }
}

bool TriggerLine::assign_runs(std::span<const Run> runs) {
  std::uint64_t total = 0;
  for (const Run &r : runs) {
    if (r.count < 1 || !fits(static_cast<__int128>(r.start) + static_cast<__int128>(r.period) * (r.count - 1)))
      return false;
    if (static_cast<std::uint64_t>(r.count) > static_cast<std::uint64_t>(kMax) - total) return false;
    total += static_cast<std::uint64_t>(r.count);
  }
  // The old line is dropped only after every run has passed the checks, so a refusal leaves it as
  // it was.
  clear();
  for (const Run &r : runs) push(r);
  return true;
}

void TriggerLine::clear() {
  runs_.clear();
  prefix_max_.clear();
  prefix_end_.clear();
  size_ = 0;
  ++version_;
}

std::optional<std::int64_t> TriggerLine::next_at_or_after(std::int64_t clock) const {
  // the first run holding a time at or after the clock: the first whose
  // running maximum reaches it
  auto it = std::lower_bound(prefix_max_.begin(), prefix_max_.end(), clock);
  if (it == prefix_max_.end()) return std::nullopt;
  const Run &r = runs_[static_cast<std::size_t>(it - prefix_max_.begin())];
  if (r.period > 0 && r.start < clock) {
    // the first k with start + k * period >= clock; it exists (the run's
    // maximum reaches the clock), so the time fits
    __int128 gap = static_cast<__int128>(clock) - r.start;
    // Rounds the division up: start 10, period 5 and clock 18 give gap 8, k = 12 / 5 = 2 and time
    // 20.
    __int128 k = (gap + r.period - 1) / r.period;
    return static_cast<std::int64_t>(r.start + k * r.period);
  }
  return r.start;  // a run that does not rise starts at its maximum
}

std::optional<TriggerLine::Wait> TriggerLine::wait_from(std::int64_t clock) const {
  std::optional<std::int64_t> t = next_at_or_after(clock);
  if (!t) return std::nullopt;
  const __int128 d = static_cast<__int128>(*t) - clock;  // >= 0
  if (d > kMax) return Wait{*t, std::nullopt};
  return Wait{*t, static_cast<std::int64_t>(d)};
}

std::int64_t TriggerLine::time_in(const Run &r, std::int64_t k) {
  return static_cast<std::int64_t>(static_cast<__int128>(r.start) + static_cast<__int128>(r.period) * k);
}

void TriggerLine::locate(std::uint64_t i, std::size_t &run, std::int64_t &offset) const {
  // Finds the first run whose end count is above i. With end counts 3 and 5, index 3 lies in run 1
  // at offset 0.
  auto it = std::upper_bound(prefix_end_.begin(), prefix_end_.end(), i);
  run = static_cast<std::size_t>(it - prefix_end_.begin());
  offset = static_cast<std::int64_t>(i - before(run));
}

std::int64_t TriggerLine::at(std::uint64_t i) const {
  std::size_t r;
  std::int64_t k;
  locate(i, r, k);
  return time_in(runs_[r], k);
}

}  // namespace velmora::simulator
