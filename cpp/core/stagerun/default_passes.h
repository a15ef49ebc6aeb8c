// The pass classes a new kernel is given (Kernel.pass_params), by name and in
// their order: the rules, checkers and optimisers that their records place in
// the default lists (core/rules/rule_classes.def,
// core/checkers/checker_classes.def, core/optimizations/optimizer_classes.def),
// then the translator below. The records' places are checked where their
// tables are made.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "core/checkers/checker_table.h"
#include "core/optimizations/optimizer_table.h"
#include "core/rules/rule_table.h"

namespace velmora::stagerun {

// The default translator.
inline constexpr const char *kDefaultTranslator = "NormalTranslator";

inline constexpr std::size_t kDefaultRuleCount = records::placed_count(rules::kRuleRecords);
inline constexpr std::size_t kDefaultCheckerCount = records::placed_count(checkers::kCheckerRecords);
inline constexpr std::size_t kDefaultOptimizerCount = records::placed_count(optimizations::kOptimizerRecords);
inline constexpr std::size_t kDefaultPassCount = kDefaultRuleCount + kDefaultCheckerCount + kDefaultOptimizerCount + 1;

// The class names: rules, checkers, optimisers, each list by its records'
// places, then the translator.
inline constexpr std::array<const char *, kDefaultPassCount> kDefaultPassNames = [] {
  std::array<const char *, kDefaultPassCount> out{};
  for (const auto &r : rules::kRuleRecords)
    if (r.place >= 0) out[static_cast<std::size_t>(r.place)] = r.name.data();
  for (const auto &c : checkers::kCheckerRecords)
    if (c.place >= 0) out[kDefaultRuleCount + static_cast<std::size_t>(c.place)] = c.name.data();
  for (const auto &o : optimizations::kOptimizerRecords)
    if (o.place >= 0) out[kDefaultRuleCount + kDefaultCheckerCount + static_cast<std::size_t>(o.place)] = o.name.data();
  out[kDefaultPassCount - 1] = kDefaultTranslator;
  return out;
}();

}  // namespace velmora::stagerun
