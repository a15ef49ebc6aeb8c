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

namespace {

// A fixed-time instruction that opens a window for the instructions after it
// and gets its filler from the one after it (no delay, no waveform-memory play).
bool opens_window(Host &h, Ref r) {
  const std::uint32_t b = h.bits(r);
  return (b & kFix) && !(b & (kPre | kUnfix | kOverlap | kReconstitution | kDelay | kLoadDDR));
}

// A fixed-time instruction that the filler before it is reckoned against.
bool closes_window(Host &h, Ref r) {
  const std::uint32_t b = h.bits(r);
  return (b & kFix) && !(b & (kPre | kUnfix | kOverlap | kReconstitution));
}

// The spans of the stretch in[start, end), from its end: a member's own wait,
// or, where it is shorter, its overhead plus the span of what follows it
// (chained: with a loop always, else only with room, which also reckons with
// the overhead of a fixed-time instruction after the last member).
std::vector<Cycles> stretch_spans(Host &h, const List &in, std::size_t start, std::size_t end, bool loop,
                                  bool room) {
  std::vector<Cycles> spans(end - start);
  std::optional<Cycles> next;
  if (room && end < in.size() && closes_window(h, in[end])) next = h.count(in[end], Count::overhead);
  for (std::size_t k = end; k-- > start;) {
    const Cycles wait = h.count(in[k], Count::wait_time);
    Cycles span = wait;
    if (next && (loop || room)) {
      const Cycles chained = minus(h.count(in[k], Count::overhead), minus(Cycles::of(0), *next));
      if (loop ? !at_least(wait, chained) : compare(chained, wait) == 1) span = chained;
    }
    spans[k - start] = span;
    next = span;
  }
  return spans;
}

// Whether a span fits the window of the fixed-time instruction before it
// (its filler is not cut).
bool fits(Host &h, Ref owner, Cycles span) {
  const Cycles window = minus(h.count(owner, Count::wait_time), h.count(owner, Count::overhead));
  return at_least(window, span);
}

}  // namespace

Cover::Cover(Host &h, const List &in, bool room_to_close) : h_(h), in_(in) {
  // Spans of stretches of consecutive overlap instructions, worked out from
  // the end of the stretch: each member is issued once the one before has
  // taken its overhead and the filler the expansion gives it, and that filler
  // is never negative, so a member whose wait is shorter than its overhead
  // plus what follows it stretches the span beyond its own wait.
  //  - A stretch that holds a hardware loop leaves room until the last of its
  //    waits has run.
  //  - Any other stretch keeps its members' waits, except, with
  //    `room_to_close`, where such a cut filler would run a member into the
  //    issue of what follows it inside the window of the fixed instruction
  //    right before the stretch (the overlap check refuses that): there the
  //    span grows by the cycles cut, and the last member leaves room for the
  //    overhead of a fixed instruction after it, as long as the stretch then
  //    fits that window. Stretches with trigger instructions are left alone:
  //    their waits are staggered after the expansion.
  const std::size_t n = in.size();
  std::size_t start = 0;
  bool loop = false, staggered = false;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i < n && overlaps(h, in[i])) {
      const std::uint32_t b = h.bits(in[i]);
      loop = loop || (b & kLoop) != 0;
      staggered = staggered || (b & kHalfPre) != 0;
      continue;
    }
    const bool room = room_to_close && i > start && start > 0 && !staggered && opens_window(h, in[start - 1]);
    if (loop || room) {
      std::vector<Cycles> spans = stretch_spans(h, in, start, i, loop, room);
      if (room && !fits(h, in[start - 1], spans.front())) spans = stretch_spans(h, in, start, i, loop, false);
      for (std::size_t k = start; k < i; ++k) {
        if (!loop && compare(spans[k - start], h.count(in[k], Count::wait_time)) == 0) continue;
        if (span_.empty()) span_.assign(n, std::nullopt);
        span_[k] = spans[k - start];
      }
    }
    start = i + 1;
    loop = false;
    staggered = false;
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

namespace {

// Whether the top level or a group holds a waveform-memory play: such a
// program is not put through the overlap check, so its waits stay as they are.
bool plays_waveform_memory(Host &h, const List &top) {
  List sub;
  for (Ref r : top) {
    const std::uint32_t b = h.bits(r);
    if (b & kLoadDDR) return true;
    if (!(b & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    for (Ref s : sub)
      if (h.bits(s) & kLoadDDR) return true;
  }
  return false;
}

}  // namespace

void real_wait_times(Host &h, const List &top) {
  const bool room = !plays_waveform_memory(h, top);
  order_process(h, top, Cover(h, top, room));
  List sub;
  for (Ref r : top) {
    if (!(h.bits(r) & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    const Cover cover(h, sub, room);
    order_process(h, sub, cover);
    if (sub.empty()) continue;
    const Cycles wait = h.count(r, Count::wait_time);
    h.set_count(r, Count::real_wait_time, minus(wait, cover.of(0)));
  }
}

}  // namespace velmora::rules
