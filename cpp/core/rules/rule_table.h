// The rule classes as data, made from their records (core/rules/rule_classes.def):
// each class's name, base, place in __all__ and in the default rule list,
// and docstrings, with the soundness tests of the table at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/class_records.h"

namespace velmora::rules {

struct RuleRecord {
  std::string_view name;  // the class name (a whole literal: name.data() ends in a null)
  std::string_view base;  // "object" or an earlier record's name
  bool exported;          // in the module's __all__
  int place;              // in the default rule list, -1: not in it
  const char *doc;        // the class's docstring
  const char *order_doc;  // its order_ins's docstring
};

inline constexpr RuleRecord kRuleRecords[] = {
#define VELMORA_RULE(id, name, base, exported, place, init, run, doc, order_doc) \
  {#name, #base, (exported) != 0, place, doc, order_doc},
#include "core/rules/rule_classes.def"
};
inline constexpr std::size_t kRuleRecordCount = std::size(kRuleRecords);
static_assert(records::table_sound(kRuleRecords), "rule_classes.def: a base that is no earlier record, a name given twice, "
              "or default places that are not 0 .. n-1, once each");

// A rule of the default list is exported: the kernel finds it by name in the
// namespace the module's __all__ fills.
constexpr bool placed_rules_exported() {
  for (const RuleRecord &r : kRuleRecords)
    if (r.place >= 0 && !r.exported) return false;
  return true;
}
static_assert(placed_rules_exported(), "rule_classes.def: a rule of the default list that __all__ leaves out");

}  // namespace velmora::rules
