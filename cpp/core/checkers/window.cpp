// Overlap window: every fixed-time instruction but a delay opens a window of
// wait_time - overhead cycles, which the instructions after it must fit in
// until the next fixed-time instruction closes it. A window that runs on over
// a trigger-wait group (the instruction right before ov.wait_for_trigger()
// at the top level, whose window the group counts only its issue in) is
// reported at its owner with the cycles it must last.
#include "core/checkers/checks.h"

namespace velmora::checkers {

namespace {
constexpr std::size_t kWindowReach = 100;  // instructions looked at after an owner

bool owns_window(const Item &it) { return it.in(kFix) && !it.is(kDelay); }
}  // namespace

void check_limit(Host &host, const ListView &list, std::size_t index) {
  const std::size_t n = list.size();
  if (index >= n) return;
  Num budget = host.sub(host.wait_time(list, index), host.overhead(list, index));
  Num used = Num::of(0);
  if (index + 1 >= n) return;
  const std::size_t last = index + kWindowReach < n - 1 ? index + kWindowReach : n - 1;
  bool crossed = false;  // a trigger-wait group lies between the owner and p
  // The finding at p, whose start `at` ends past the budget: at the owner,
  // with the wait_time it needs, when the window crossed a trigger wait.
  auto overlap = [&](std::size_t p, Num at) {
    if (!crossed) return host.report(Finding::overlap, list, p);
    host.report_window(list, index, host.add(at, host.overhead(list, index)));
  };
  for (std::size_t p = index + 1; p <= last; ++p) {
    const Item &it = list.items[p];
    if (it.is(kDelay)) {
      Num wt = host.wait_time(list, p);
      used = host.add(used, host.add(wt, host.overhead(list, p)));
    } else if (it.in(kFix)) {
      Num at = host.add(used, host.overhead(list, p));
      if (host.greater(at, budget)) overlap(p, at);
      return;
    } else if (it.in(kOverlap)) {
      Num at = host.add(used, host.wait_time(list, p));
      if (host.greater(at, budget)) {
        overlap(p, at);
        if (crossed) return;  // one finding for the owner
      }
      used = host.add(used, host.overhead(list, p));
    } else {
      if (it.in(kUnfix) && it.is(kWaitTrig)) crossed = true;
      used = host.add(used, host.wait_time(list, p));
    }
  }
}

void check_overlap_time(Host &host, const ListView &list) {
  for (std::size_t p = 0; p < list.size(); ++p)
    if (owns_window(list.items[p])) check_limit(host, list, p);
}

void check_overlap(Host &host, const Program &prog) {
  check_overlap_time(host, prog.top_view());
  for (std::size_t p = 0; p < prog.top.size(); ++p)
    if (prog.top[p].in(kUnfix)) check_overlap_time(host, prog.group(p));
}

}  // namespace velmora::checkers
