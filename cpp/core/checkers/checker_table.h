// The checker classes as data, made from their records
// (core/checkers/checker_classes.def): each class's name, base, place in the
// default checker list and docstring, with the soundness test of the bases
// at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace velmora::checkers {

struct CheckerRecord {
  std::string_view name;  // the class name (a whole literal: name.data() ends in a null)
  std::string_view base;  // "object" or an earlier record's name
  int place;              // in the default checker list, -1: not in it
  const char *doc;        // the class's docstring
};

inline constexpr CheckerRecord kCheckerRecords[] = {
#define VELMORA_CHECKER(name, base, place, check, groups, gives, params, check_doc, doc) {#name, #base, place, doc},
#define VELMORA_COPY_CHECKER(name, base, place, params, check_doc, doc) {#name, #base, place, doc},
#include "core/checkers/checker_classes.def"
};
inline constexpr std::size_t kCheckerRecordCount = std::size(kCheckerRecords);

// The record index of record i's base, kObjectBase for object;
// kCheckerRecordCount when its base names no earlier record.
inline constexpr std::size_t kObjectBase = static_cast<std::size_t>(-1);
constexpr std::size_t checker_base(std::size_t i) {
  if (kCheckerRecords[i].base == "object") return kObjectBase;
  for (std::size_t j = 0; j < i; ++j)
    if (kCheckerRecords[j].name == kCheckerRecords[i].base) return j;
  return kCheckerRecordCount;
}

constexpr bool checker_bases_sound() {
  for (std::size_t i = 0; i < kCheckerRecordCount; ++i) {
    if (checker_base(i) == kCheckerRecordCount) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kCheckerRecords[j].name == kCheckerRecords[i].name) return false;
  }
  return true;
}
static_assert(checker_bases_sound(), "checker_classes.def: a base that is no earlier record, or a name given twice");

}  // namespace velmora::checkers
