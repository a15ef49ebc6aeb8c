// The trigger line of the sequencer core: the trigger times laid out so far,
// kept as runs (start, period, count) so that a train of any length costs
// one entry, and the distance from a time to the next trigger is found by a
// binary search over the runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::simulator {

class TriggerLine {
 public:
  struct Run {
    std::int64_t start;
    std::int64_t period;  // 0 when count is 1
    std::int64_t count;   // >= 1
  };

  // Lays out `count` triggers `period` apart, starting at the last time of
  // the line (0 when empty); nothing when count <= 0. False, and the line
  // unchanged, when a time or the length would leave the int64 range.
  bool append_train(std::int64_t period, std::int64_t count);
  // Replaces the line by the given times, in order.
  void assign(std::span<const std::int64_t> times);
  // Replaces the line by the given runs; false (line unchanged) when a run
  // is empty or leaves the int64 range.
  bool assign_runs(std::span<const Run> runs);
  void clear();

  // The first time t of the line, in line order, with clock <= t; none when
  // there is no such time. Any clock, negative ones included; the distance
  // t - clock may not fit 64 bits when the clock is negative.
  std::optional<std::int64_t> next_at_or_after(std::int64_t clock) const;

  // The wait from a clock to that time: the time, and the distance when it
  // fits 64 bits (it may not when the clock is negative).
  struct Wait {
    std::int64_t time;
    std::optional<std::int64_t> distance;
  };
  std::optional<Wait> wait_from(std::int64_t clock) const;

  // The time of the run `r` at offset k (0 <= k < count).
  static std::int64_t time_in(const Run &r, std::int64_t k);
  // Where index i (i < size()) lies: its run and its offset in that run.
  void locate(std::uint64_t i, std::size_t &run, std::int64_t &offset) const;
  // Number of times before run r.
  std::uint64_t before(std::size_t r) const { return r == 0 ? 0 : prefix_end_[r - 1]; }

  bool empty() const { return runs_.empty(); }
  std::uint64_t size() const { return size_; }
  // The time at index i (i < size()).
  std::int64_t at(std::uint64_t i) const;
  std::int64_t last() const;
  const std::vector<Run> &runs() const { return runs_; }
  // Grows by one on every change, so a walk can tell the line moved on.
  std::uint64_t version() const { return version_; }

 private:
  void push(Run r);
  static std::int64_t run_max(const Run &r);
  static std::int64_t run_last(const Run &r);

  std::vector<Run> runs_;
  std::vector<std::int64_t> prefix_max_;   // largest time of runs 0..i
  std::vector<std::uint64_t> prefix_end_;  // number of times in runs 0..i
  std::uint64_t size_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace velmora::simulator
