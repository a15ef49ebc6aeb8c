// Branch grouping and the waveform-memory play rule.
#include <unordered_map>
#include <unordered_set>

#include "core/rules/rules.h"

namespace velmora::rules {

List branch_rule(Host &h, const List &in) {
  List top;
  top.reserve(in.size());
  // Owners in order of appearance, each with the items grouped under it now.
  std::vector<std::pair<Ref, List>> groups;
  for (Ref r : in) {
    std::uint32_t b = h.bits(r);
    if (b & kPre) {
      top.push_back(r);
    } else if (b & kUnfix) {
      groups.emplace_back(r, List{});
      top.push_back(r);
    } else if (!groups.empty()) {
      groups.back().second.push_back(r);
    } else {
      top.push_back(r);
    }
  }
  if (groups.empty()) return top;
  // What an owner's ir_sub held before is kept, in its order, except the
  // items of this list (a previous run over the same objects put them there):
  // every item of the list is placed exactly once. The identities of the
  // list are gathered at the first owner that held anything (a fresh
  // program's owners hold nothing).
  std::unordered_set<std::uintptr_t> placed;
  bool gathered = false;
  List held;
  for (auto &[owner, grouped] : groups) {
    held.clear();
    h.sub(owner, held);
    if (held.empty() && grouped.empty()) continue;
    if (!held.empty() && !gathered) {
      placed.reserve(in.size() * 2);
      for (Ref r : in) placed.insert(h.identity(r));
      gathered = true;
    }
    List members;
    members.reserve(held.size() + grouped.size());
    for (Ref r : held)
      if (!placed.count(h.identity(r))) members.push_back(r);
    if (members.size() == held.size() && grouped.empty()) continue;
    members.insert(members.end(), grouped.begin(), grouped.end());
    h.fill_sub(owner, members);
  }
  return top;
}

void play_ddr_rule(Host &h, const List &in, Ref b_width, bool wait_trig, Ref trig_source) {
  Ref source = trig_source;  // kNone stands for the source 0
  for (Ref r : in) {
    std::uint32_t b = h.bits(r);
    if (b & kUnfix) {
      bool trig = (b & kWaitTrig) != 0;
      if (trig) source = h.get(r, Field::trig_source);
      h.order_sub(r, SubArgs{trig, source});
    } else if (b & kLoadDDR) {
      h.set_enable();
      h.set(r, Field::b_width, b_width);
      if (wait_trig) {
        h.mark_trigger_start(r);
        wait_trig = false;
        h.set(r, Field::trig_source, source);
        source = kNone;
      }
    }
  }
}

}  // namespace velmora::rules
