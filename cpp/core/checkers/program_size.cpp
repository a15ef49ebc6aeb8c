// Program size against the sequencer's instruction limit, and trigger-wait
// groups without waveform-memory play.
#include "core/checkers/checks.h"

namespace velmora::checkers {

// An item holding both kIR and kUnfix adds one for itself plus the size of its group; an item with
// neither bit adds nothing.
std::int64_t instruction_count(const Program &prog) {
  std::int64_t count = 0;
  for (std::size_t p = 0; p < prog.top.size(); ++p) {
    const Item &it = prog.top[p];
    if (it.in(kIR)) ++count;
    if (it.in(kUnfix)) count += static_cast<std::int64_t>(prog.group(p).size());
  }
  return count;
}

void check_ir_number(Host &host, const Program &prog) {
  const std::int64_t count = instruction_count(prog);
  if (host.count_over_limit(count)) host.report_size(Finding::ir_number, prog.top_view(), 0, count);
}

void check_empty_wtg(Host &host, const Program &prog) {
  const ListView top = prog.top_view();
  // One kLoadDDR item at the top level is enough to enable the host, whatever the groups hold.
  for (const Item &it : prog.top)
    if (it.in(kLoadDDR)) {
      host.set_enable();
      break;
    }
  std::vector<std::size_t> empty;
  for (std::size_t p = 0; p < top.size(); ++p) {
    if (!top.items[p].is(kWaitTrig)) continue;
    bool has_ddr = false;
    for (const Item &s : prog.group(p).items)
      if (s.in(kLoadDDR)) {
        has_ddr = true;
        break;
      }
    if (has_ddr)
      host.set_enable();
    else
      empty.push_back(p);
  }
  // Reporting waits until all groups have been scanned, because a later group with a kLoadDDR item
  // can still enable the host, and that must count for empty groups found before it.
  if (!empty.empty() && host.enabled())
    for (std::size_t p : empty) host.report(Finding::empty_wtg, top, p);
}

}  // namespace velmora::checkers
