// The pass classes a new kernel is given (Kernel.pass_params), by name and in
// their order: the rules and checkers that their records place in the default
// lists (core/rules/rule_classes.def, core/checkers/checker_classes.def), then
// the optimisers and the translator below.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "core/checkers/checker_table.h"
#include "core/rules/rule_table.h"

namespace velmora::stagerun {

// The default optimisers, in their order, and the default translator.
inline constexpr const char *kDefaultOptimizers[] = {"JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"};
inline constexpr const char *kDefaultTranslator = "NormalTranslator";

// How many records have a place in the default list.
template <class Record, std::size_t N>
constexpr std::size_t placed_count(const Record (&records)[N]) {
  std::size_t n = 0;
  for (const Record &r : records) n += r.place >= 0;
  return n;
}

// Whether the places are 0 .. count-1, each given once (-1: not in the list).
template <class Record, std::size_t N>
constexpr bool places_sound(const Record (&records)[N]) {
  const std::size_t count = placed_count(records);
  for (const Record &r : records) {
    if (r.place < -1 || (r.place >= 0 && static_cast<std::size_t>(r.place) >= count)) return false;
    std::size_t same = 0;
    for (const Record &o : records) same += o.place == r.place;
    if (r.place >= 0 && same != 1) return false;
  }
  return true;
}
static_assert(places_sound(rules::kRuleRecords), "rule_classes.def: the default places are not 0 .. n-1, once each");
static_assert(places_sound(checkers::kCheckerRecords),
              "checker_classes.def: the default places are not 0 .. n-1, once each");

inline constexpr std::size_t kDefaultRuleCount = placed_count(rules::kRuleRecords);
inline constexpr std::size_t kDefaultCheckerCount = placed_count(checkers::kCheckerRecords);
inline constexpr std::size_t kDefaultOptimizerCount = std::size(kDefaultOptimizers);
inline constexpr std::size_t kDefaultPassCount = kDefaultRuleCount + kDefaultCheckerCount + kDefaultOptimizerCount + 1;

// The class names: rules, checkers, optimisers, then the translator.
inline constexpr std::array<const char *, kDefaultPassCount> kDefaultPassNames = [] {
  std::array<const char *, kDefaultPassCount> out{};
  for (const auto &r : rules::kRuleRecords)
    if (r.place >= 0) out[static_cast<std::size_t>(r.place)] = r.name.data();
  for (const auto &c : checkers::kCheckerRecords)
    if (c.place >= 0) out[kDefaultRuleCount + static_cast<std::size_t>(c.place)] = c.name.data();
  for (std::size_t i = 0; i < kDefaultOptimizerCount; ++i)
    out[kDefaultRuleCount + kDefaultCheckerCount + i] = kDefaultOptimizers[i];
  out[kDefaultPassCount - 1] = kDefaultTranslator;
  return out;
}();

}  // namespace velmora::stagerun
