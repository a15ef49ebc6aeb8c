// Jump targets after placeholders are dropped from a compiled list.
//
// A placeholder stands for the command that follows it: each placeholder, in
// list order, hands every jump that names it over to its successor, and a
// jump handed to a later placeholder moves on again. Values (tags) are given
// as small ids; the result says, for every id, which id a jump naming it ends
// at. Linear in the number of placeholders and ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::brisq {

struct Handoff {
  std::uint32_t from;  // the placeholder's tag id
  std::uint32_t to;    // the tag id of the element right after it
};

// final[v] for v in [0, n_ids): the target a jump naming v ends at after all
// hand-offs run in order. Every id in `handoffs` must be below n_ids.
std::vector<std::uint32_t> final_targets(const std::vector<Handoff> &handoffs, std::size_t n_ids);

}  // namespace velmora::brisq
