// Unfolding a grouped IR list into the flat sequence that the translator
// numbers and prints: each group owner is followed by filler regenerated from
// the filler that stood after its group, then by its members; waits and
// labels leave the sequence and a branch label's tag passes to the item after
// it. Pure C++: the caller describes the items and materialises the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/ir/kinds.h"

namespace velmora::translate {

// Structural categories of an item: the IR runtime's bits.
using enum ir::Cat;

// The classes the unfolding tells apart (an item of a derived class counts
// as its base).
enum class Kind : std::uint8_t { other, nop, delay, wait, timing_label };

struct ItemInfo {
  std::uint32_t cats = 0;
  Kind kind = Kind::other;
};

// The wait_time of the delay filler at a top-level position (called only for
// items of Kind::delay; may throw whatever the caller's reader throws).
using DelayCycles = std::function<std::int64_t(std::size_t)>;

// count_nops: 1 plus the no-operations right after `start`, looking at most
// 100 positions ahead (1 ... 101). Positions index as a Python list does
// (negative from the end); false when a looked-at negative position lies
// before the start of the list (the list's IndexError).
bool count_nops(std::int64_t start, std::span<const ItemInfo> items, std::int64_t &count);

enum class CalcStatus { ok, out_of_bounds, index_error };

// ir_calculate_time: the filler cycles after the item at `index`.
// out_of_bounds when `index` is at or past the last position ("Index out of
// bounds"); index_error when a negative `index` lies before the list.
CalcStatus calculate_time(std::int64_t index, std::span<const ItemInfo> items, const DelayCycles &delay_cycles,
                          std::int64_t &cycles);

// One entry of the unfolded sequence (before the labels are removed).
struct Emit {
  enum class Src : std::uint8_t { top, member, new_nop, new_delay };
  Src src = Src::top;
  std::size_t top = 0;      // top-level position (the owner for members and filler)
  std::size_t member = 0;   // position in the owner's members (Src::member)
  std::int64_t cycles = 0;  // delay length (Src::new_delay)
  bool fake = false;        // a label: dropped from the final sequence
  bool timing_label = false;
};

struct UnfoldPlan {
  std::vector<Emit> seq;  // the unfolded sequence, labels included
  // Tag hand-on, in order: the item at `to` takes the tag that the item at
  // `from` holds at that moment (positions in `seq`).
  std::vector<std::pair<std::size_t, std::size_t>> hand_on;
  // The final sequence: positions in `seq` of the items kept (no labels).
  std::vector<std::size_t> kept;
};

// Plans the unfolding of a top-level list. `members[i]` describes the
// members of the owner at top-level position i (empty for other items).
// Returns false when an owner stands in the last position ("Index out of
// bounds"); nothing is planned then.
bool plan_unfold(std::span<const ItemInfo> top, const std::vector<std::vector<ItemInfo>> &members,
                 const DelayCycles &delay_cycles, UnfoldPlan &plan);

}  // namespace velmora::translate
