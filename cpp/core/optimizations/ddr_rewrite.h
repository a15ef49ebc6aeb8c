// The waveform-memory optimiser's plan over the list with its trigger-wait
// groups opened: which items stay, which waveform-memory play each wait
// delays, and which no-operation filler is surplus. Pure C++: the caller
// describes the items and carries the plan out on the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::optimizations {

// `owner`: a trigger-wait group owner, standing before its opened members.
enum class Kind : std::uint8_t { other, wait, delay, play, nop, label, owner };

// A jump label whose target (the first item after it that is no label) is
// left out: it moves on to the next item kept.
struct Retarget {
  std::size_t label;
  std::size_t dropped;  // the label's target, left out
  std::size_t kept;     // the first item after it that is kept and no label; SIZE_MAX when none is
};
// The labels to move, in list order. `fake`: the items that are labels of
// any kind (they are no target); jump labels are the items of Kind::label.
std::vector<Retarget> retargets(std::span<const Kind> items, const std::vector<bool> &dropped,
                                std::span<const char> fake);

// Rewriting: every wait leaves the list and delays the first play after it
// (found from an index computed once, so the plan is linear in the list);
// every delay filler and group owner leaves the list; plays and the rest stay.
struct RewritePlan {
  std::vector<std::size_t> kept;  // positions kept, in order
  // For every wait that a play follows, in list order: (wait, play).
  std::vector<std::pair<std::size_t, std::size_t>> delays;
  bool has_play = false;
  std::vector<Retarget> retarget;  // labels whose target leaves
};
RewritePlan plan_rewrite(std::span<const Kind> items, std::span<const char> fake);

// Surplus no-operation filler: after an item whose cap is c, at most c
// no-operations stay; each jump label met lets one more through. `caps[i]`
// is the cap set by item i (read for items that are neither no-operations
// nor labels, and for the first item).
struct TrimPlan {
  std::vector<std::size_t> kept;     // positions kept, in order
  std::vector<bool> dropped;         // per input position
  std::vector<Retarget> retarget;    // labels whose target was dropped
};
TrimPlan plan_trim(std::span<const Kind> items, std::span<const std::int64_t> caps,
                   std::span<const char> fake);

}  // namespace velmora::optimizations
