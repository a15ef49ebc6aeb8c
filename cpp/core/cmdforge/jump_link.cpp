// Jump linking as plain data (jump_link.h).
#include "core/cmdforge/jump_link.h"

namespace velmora::cmdforge {

std::vector<LinkStep> plan_links(const std::vector<LinkRecord> &records, const LinkSymbols &symbols) {
  std::size_t jumps = 0;
  for (const LinkRecord &r : records) jumps += r.jump ? 1 : 0;
  std::vector<LinkStep> out;
  out.reserve(jumps);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LinkRecord &r = records[i];
    if (!r.jump) continue;
    // Such a jump does not end the plan: the jumps after it still get their steps.
    if (!symbols.known || !r.named) {
      out.push_back({i, LinkAction::look_up, kNoEntry});
      continue;
    }
    const std::uint32_t e = symbols.entry_of(r.target);
    if (e == kNoEntry) {
      out.push_back({i, LinkAction::missing, kNoEntry});
      // Later jumps get no step, even if their targets are in the map: with targets found,
      // missing, found, the plan holds one set and one missing.
      break;
    }
    out.push_back({i, LinkAction::set, e});
  }
  return out;
}

}  // namespace velmora::cmdforge
