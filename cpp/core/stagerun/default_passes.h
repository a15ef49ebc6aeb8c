// The pass classes a new kernel is given (Kernel.pass_params), by name and in
// their order: the rules and checkers that their records place in the default
// lists (core/rules/rule_classes.def, core/checkers/checker_classes.def), then
// the optimisers and the translator below. The records' places are checked
// where their tables are made.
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

inline constexpr std::size_t kDefaultRuleCount = records::placed_count(rules::kRuleRecords);
inline constexpr std::size_t kDefaultCheckerCount = records::placed_count(checkers::kCheckerRecords);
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
