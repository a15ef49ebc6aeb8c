/*
 * Plans how a grouped list becomes a flat one, as positions and flags, without touching the real
 * items. plan_unfold() walks the top level once; at each group owner it asks calculate_time() for
 * the filler length, which comes from the delay that follows or from count_nops(). Tag hand-ons
 * and the kept positions are worked out last, because both refer to positions in the finished
 * sequence.
 */
#include "core/translate/unfold.h"

namespace velmora::translate {

namespace {

// The item at Python index p (negative counts from the end); nullptr when
// out of range.
const ItemInfo *at(std::span<const ItemInfo> items, std::int64_t p) {
  const auto n = static_cast<std::int64_t>(items.size());
  if (p < 0) p += n;
  if (p < 0 || p >= n) return nullptr;
  return &items[static_cast<std::size_t>(p)];
}

}  // namespace

bool count_nops(std::int64_t start, std::span<const ItemInfo> items, std::int64_t &count) {
  count = 1;
  const auto n = static_cast<std::int64_t>(items.size());
  for (std::int64_t i = 0; i < 100; ++i) {
    // A negative start can count up through -1 to 0, so the scan then goes on at the front of the
    // list.
    if (start > n) break;  // start + i + 1 is past the end (and cannot overflow below)
    const std::int64_t p = start + i + 1;
    if (p >= n) break;
    const ItemInfo *it = at(items, p);
    if (!it) return false;
    if (it->kind != Kind::nop) break;
    ++count;
  }
  return true;
}

CalcStatus calculate_time(std::int64_t index, std::span<const ItemInfo> items, const DelayCycles &delay_cycles,
                          std::int64_t &cycles) {
  const auto n = static_cast<std::int64_t>(items.size());
  if (index >= n - 1) return CalcStatus::out_of_bounds;
  const ItemInfo *item = at(items, index);
  const ItemInfo *next = at(items, index + 1);
  if (!item || !next) return CalcStatus::index_error;
  const std::int64_t next_pos = index + 1 < 0 ? index + 1 + n : index + 1;
  auto nops = [&]() { return count_nops(index, items, cycles) ? CalcStatus::ok : CalcStatus::index_error; };
  auto delay_or_nops = [&]() {
    if (next->kind != Kind::delay) return nops();
    cycles = delay_cycles(static_cast<std::size_t>(next_pos));
    return CalcStatus::ok;
  };
  // The order of the tests matters, since an item may carry several bits. A kPre item without kFix
  // ignores a delay after it and gets 1, while a kPre no-operation falls through to the later
  // tests.
  if (item->cats & kFix) return delay_or_nops();
  if ((item->cats & kPre) && item->kind != Kind::nop) return nops();
  if (item->cats & kUnfix) return delay_or_nops();
  if (item->cats & kOverlap) return nops();
  cycles = 0;
  return CalcStatus::ok;
}

bool plan_unfold(std::span<const ItemInfo> top, const std::vector<std::vector<ItemInfo>> &members,
                 const DelayCycles &delay_cycles, UnfoldPlan &plan) {
  plan = UnfoldPlan{};
  plan.seq.reserve(top.size() + top.size() / 2);
  bool after_group = false;
  for (std::size_t i = 0; i < top.size(); ++i) {
    const ItemInfo &it = top[i];
    if (it.cats & kUnfix) {
      Emit owner;
      owner.src = Emit::Src::top;
      owner.top = i;
      owner.fake = (it.cats & kFake) != 0;
      owner.timing_label = it.kind == Kind::timing_label;
      plan.seq.push_back(owner);
      std::int64_t n = 0;
      if (calculate_time(static_cast<std::int64_t>(i), top, delay_cycles, n) != CalcStatus::ok) return false;
      Emit filler;
      filler.top = i;
      // An owner followed by four no-operations has n = 5 and gets five new ones; with five it has
      // n = 6 and gets a delay of 6 plus three no-operations. A delay read as 0 or less adds no
      // filler.
      if (n > 5) {
        filler.src = Emit::Src::new_delay;
        filler.cycles = n;
        plan.seq.push_back(filler);
        filler.src = Emit::Src::new_nop;
        filler.cycles = 0;
        for (int k = 0; k < 3; ++k) plan.seq.push_back(filler);
      } else if (n > 0) {
        filler.src = Emit::Src::new_nop;
        for (std::int64_t k = 0; k < n; ++k) plan.seq.push_back(filler);
      }
      if (i < members.size()) {
        const auto &subs = members[i];
        for (std::size_t j = 0; j < subs.size(); ++j) {
          if (subs[j].kind == Kind::wait) continue;
          Emit m;
          m.src = Emit::Src::member;
          m.top = i;
          m.member = j;
          m.fake = (subs[j].cats & kFake) != 0;
          m.timing_label = subs[j].kind == Kind::timing_label;
          plan.seq.push_back(m);
        }
      }
      after_group = true;
      continue;
    }
    // The old filler is skipped because its replacement already stands before the members. The
    // flag stays set through the whole run; any other item, even a wait that is itself dropped,
    // ends it.
    if (after_group && (it.kind == Kind::nop || it.kind == Kind::delay)) continue;
    after_group = false;
    if (it.kind == Kind::wait) continue;
    Emit e;
    e.src = Emit::Src::top;
    e.top = i;
    e.fake = (it.cats & kFake) != 0;
    e.timing_label = it.kind == Kind::timing_label;
    plan.seq.push_back(e);
  }
  // Labels at 3 and 4 give the pairs (4, 3) and (5, 4). Applied in this order, they carry the tag
  // of 3 on to 5. A label in the last position hands nothing on.
  for (std::size_t k = 0; k + 1 < plan.seq.size(); ++k)
    if (plan.seq[k].timing_label) plan.hand_on.emplace_back(k + 1, k);
  plan.kept.reserve(plan.seq.size());
  for (std::size_t k = 0; k < plan.seq.size(); ++k)
    if (!plan.seq[k].fake) plan.kept.push_back(k);
  return true;
}

}  // namespace velmora::translate
