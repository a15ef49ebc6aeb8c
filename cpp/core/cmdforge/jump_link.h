// Jump linking as plain data: which records of a queue are jumps, which
// entry of the queue's symbol map each jump's target names, and where a
// target the map does not hold stops the linking. The module reads the
// records and the map, asks for the plan and sets each jump's ins_idx to
// the value of its entry, in queue order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::cmdforge {

// A tag, numbered by the module: equal texts have equal ids.
using TagId = std::uint32_t;
inline constexpr TagId kNoTag = UINT32_MAX;  // a text the symbol map does not hold

// A symbol map entry's place among the map's values.
inline constexpr std::uint32_t kNoEntry = UINT32_MAX;

// A record as the linking sees it.
struct LinkRecord {
  bool jump = false;    // it has both an ins_idx and a target
  bool named = false;   // its target is a text, numbered in `target`
  TagId target = kNoTag;
};

// A symbol map as plain data: the entry of each tag id (kNoEntry when it
// holds none). `known` is false for a map that could not be read as plain
// data: every target is then looked up in it by the module.
struct LinkSymbols {
  bool known = false;
  std::vector<std::uint32_t> entry;
  std::uint32_t entry_of(TagId t) const noexcept { return t < entry.size() ? entry[t] : kNoEntry; }
};

enum class LinkAction : std::uint8_t {
  set,      // ins_idx = the value of `entry`
  look_up,  // ins_idx = map[target], looked up by the module (it may fail there)
  missing,  // the map holds no such tag: looking it up fails, and the linking stops
};

struct LinkStep {
  std::size_t record;  // position in the queue
  LinkAction action;
  std::uint32_t entry;  // for `set`
};

// The steps of linking `records` against `symbols`, in queue order; records
// that are no jumps take none. The plan ends with the first missing target.
std::vector<LinkStep> plan_links(const std::vector<LinkRecord> &records, const LinkSymbols &symbols);

}  // namespace velmora::cmdforge
