// The rule classes as data, made from their records (core/rules/rule_classes.def):
// each class's name, base, place in __all__ and in the default rule list,
// and docstrings, with the soundness tests of the table at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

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

// The record index of record i's base, -1 for object; kRuleRecordCount when
// its base names no earlier record.
inline constexpr std::size_t kObjectBase = static_cast<std::size_t>(-1);
constexpr std::size_t rule_base(std::size_t i) {
  if (kRuleRecords[i].base == "object") return kObjectBase;
  for (std::size_t j = 0; j < i; ++j)
    if (kRuleRecords[j].name == kRuleRecords[i].base) return j;
  return kRuleRecordCount;
}

constexpr bool rule_bases_sound() {
  for (std::size_t i = 0; i < kRuleRecordCount; ++i) {
    if (rule_base(i) == kRuleRecordCount) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kRuleRecords[j].name == kRuleRecords[i].name) return false;
  }
  return true;
}
static_assert(rule_bases_sound(), "rule_classes.def: a base that is no earlier record, or a name given twice");

}  // namespace velmora::rules
