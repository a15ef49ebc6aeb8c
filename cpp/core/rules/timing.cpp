// The timing rule's first stages: the order of overlapping instructions in
// each group and the real wait time of every instruction.
#include "core/rules/rules.h"

namespace velmora::rules {

Runs overlap_runs(Host &h, const List &in) {
  Runs runs;
  std::vector<std::size_t> run;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (h.bits(in[i]) & kOverlap) {
      run.push_back(i);
    } else {
      if (run.size() > 1) runs.push_back(run);
      run.clear();
    }
  }
  return runs;
}

namespace {

bool overlaps(Host &h, Ref r) { return (h.bits(r) & kOverlap) != 0; }

// Jumps, hardware loops and labels keep their places in a run that holds a
// hardware loop: moving one past another instruction would change what a
// loop repeats or where a jump lands.
bool pinned(Host &h, Ref r) { return (h.bits(r) & (kJumpImm | kFake)) != 0; }

bool holds_loop(Host &h, const List &items, const std::vector<std::size_t> &positions) {
  for (std::size_t p : positions)
    if (h.bits(items[p]) & kLoop) return true;
  return false;
}

// Selection sort of the items at `positions` by decreasing wait_time; among
// equal maxima the last one moves forward (the test is >=).
bool sort_positions(Host &h, List &items, const std::vector<std::size_t> &positions) {
  bool moved = false;
  std::vector<Cycles> waits;
  for (std::size_t p : positions) waits.push_back(h.count(items[p], Count::wait_time));
  const std::size_t n = positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t m = i;
    for (std::size_t j = i + 1; j < n; ++j)
      if (at_least(waits[j], waits[m])) m = j;
    if (m != i) {
      std::swap(items[positions[i]], items[positions[m]]);
      std::swap(waits[i], waits[m]);
      moved = true;
    }
  }
  return moved;
}

}  // namespace

bool sort_runs(Host &h, List &items) {
  bool moved = false;
  std::vector<std::size_t> stretch;
  for (const auto &run : overlap_runs(h, items)) {
    if (!holds_loop(h, items, run)) {
      if (sort_positions(h, items, run)) moved = true;
      continue;
    }
    // the stretches of the run between the instructions that keep their places
    stretch.clear();
    for (std::size_t k = 0; k <= run.size(); ++k) {
      if (k < run.size() && !pinned(h, items[run[k]])) {
        stretch.push_back(run[k]);
        continue;
      }
      if (stretch.size() > 1 && sort_positions(h, items, stretch)) moved = true;
      stretch.clear();
    }
  }
  return moved;
}

void order_overlap(Host &h, const List &top) {
  List sub;
  for (Ref r : top) {
    if (!(h.bits(r) & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    if (sort_runs(h, sub)) h.fill_sub(r, sub);
  }
}

void unstagger(Host &h, const List &top) {
  List sub;
  for (Ref r : top) {
    std::uint32_t b = h.bits(r);
    if (b & kHalfPre) h.unstagger(r);
    if (!(b & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    for (Ref s : sub)
      if (h.bits(s) & kHalfPre) h.unstagger(s);
  }
}

Cover::Cover(Host &h, const List &in) : h_(h), in_(in) {
  // The stretches of consecutive overlap instructions that hold a hardware
  // loop, and the span of each of their positions, worked out from the end
  // of the stretch. Each of them is issued once the one before has taken its
  // overhead and the filler the expansion gives it; that filler is never
  // negative, so an instruction whose wait is shorter than what follows it
  // (two loop instructions in a row) stretches the span beyond its own wait.
  const std::size_t n = in.size();
  std::size_t start = 0;
  bool loop = false;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && overlaps(h, in[i])) {
      loop = loop || (h.bits(in[i]) & kLoop) != 0;
      continue;
    }
    if (loop) {
      if (span_.empty()) span_.assign(n, std::nullopt);
      span_[i - 1] = h.count(in[i - 1], Count::wait_time);
      for (std::size_t k = i - 1; k-- > start;) {
        const Cycles wait = h.count(in[k], Count::wait_time);
        const Cycles chained = minus(h.count(in[k], Count::overhead), minus(Cycles::of(0), *span_[k + 1]));
        span_[k] = at_least(wait, chained) ? wait : chained;
      }
    }
    start = i + 1;
    loop = false;
  }
}

Cycles Cover::of(std::size_t index) const {
  Ref y = in_[index];
  if (!overlaps(h_, y)) return h_.count(y, Count::overhead);
  if (index < span_.size() && span_[index]) return *span_[index];
  return h_.count(y, Count::wait_time);
}

void real_wait_of_pair(Host &h, const List &in, std::size_t index, const Cover &cover) {
  Ref x = in[index - 1];
  const Cycles wait = h.count(x, Count::wait_time);
  h.set_count(x, Count::real_wait_time, minus(wait, cover.of(index)));
}

void real_wait_of_pair(Host &h, const List &in, std::size_t index) { real_wait_of_pair(h, in, index, Cover(h, in)); }

void order_process(Host &h, const List &in, const Cover &cover) {
  const std::size_t n = in.size();
  for (std::size_t idx = 1; idx < n; ++idx) {
    if (h.bits(in[idx]) & (kUnfix | kPre)) continue;
    if (idx == n - 1) h.set_count(in[idx], Count::real_wait_time, h.count(in[idx], Count::wait_time));
    real_wait_of_pair(h, in, idx, cover);
  }
  if (n == 1) h.set_count(in[0], Count::real_wait_time, h.count(in[0], Count::wait_time));
}

void order_process(Host &h, const List &in) { order_process(h, in, Cover(h, in)); }

void real_wait_times(Host &h, const List &top) {
  order_process(h, top);
  List sub;
  for (Ref r : top) {
    if (!(h.bits(r) & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    const Cover cover(h, sub);
    order_process(h, sub, cover);
    if (sub.empty()) continue;
    const Cycles wait = h.count(r, Count::wait_time);
    h.set_count(r, Count::real_wait_time, minus(wait, cover.of(0)));
  }
}

}  // namespace velmora::rules
