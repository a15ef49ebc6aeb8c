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

bool sort_runs(Host &h, List &items) {
  bool moved = false;
  std::vector<Cycles> waits;
  for (const auto &run : overlap_runs(h, items)) {
    // Selection sort by decreasing wait_time; among equal maxima the last
    // one moves forward (the test is >=).
    waits.clear();
    for (std::size_t p : run) waits.push_back(h.count(items[p], Count::wait_time));
    const std::size_t n = run.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t m = i;
      for (std::size_t j = i + 1; j < n; ++j)
        if (at_least(waits[j], waits[m])) m = j;
      if (m != i) {
        std::swap(items[run[i]], items[run[m]]);
        std::swap(waits[i], waits[m]);
        moved = true;
      }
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

void real_wait_of_pair(Host &h, const List &in, std::size_t index) {
  Ref x = in[index - 1], y = in[index];
  Cycles covered = (h.bits(y) & kOverlap) ? h.count(y, Count::wait_time) : h.count(y, Count::overhead);
  h.set_count(x, Count::real_wait_time, minus(h.count(x, Count::wait_time), covered));
}

void order_process(Host &h, const List &in) {
  const std::size_t n = in.size();
  for (std::size_t idx = 1; idx < n; ++idx) {
    if (h.bits(in[idx]) & (kUnfix | kPre)) continue;
    if (idx == n - 1) h.set_count(in[idx], Count::real_wait_time, h.count(in[idx], Count::wait_time));
    real_wait_of_pair(h, in, idx);
  }
  if (n == 1) h.set_count(in[0], Count::real_wait_time, h.count(in[0], Count::wait_time));
}

void real_wait_times(Host &h, const List &top) {
  order_process(h, top);
  List sub;
  for (Ref r : top) {
    if (!(h.bits(r) & kUnfix)) continue;
    sub.clear();
    h.sub(r, sub);
    order_process(h, sub);
    if (sub.empty()) continue;
    Ref first = sub.front();
    Cycles covered =
        (h.bits(first) & kOverlap) ? h.count(first, Count::wait_time) : h.count(first, Count::overhead);
    h.set_count(r, Count::real_wait_time, minus(h.count(r, Count::wait_time), covered));
  }
}

}  // namespace velmora::rules
