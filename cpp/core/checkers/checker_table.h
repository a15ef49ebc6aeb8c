// The checker classes as data, made from their records
// (core/checkers/checker_classes.def): each class's name, base, place in the
// default checker list and docstring, with the soundness tests of the table
// at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/class_records.h"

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
static_assert(records::bases_sound(kCheckerRecords),
              "checker_classes.def: a base that is no earlier record, or a name given twice");
static_assert(records::places_sound(kCheckerRecords),
              "checker_classes.def: the default places are not 0 .. n-1, once each");

// The record index of record i's base, kObjectBase for object.
using records::kObjectBase;
constexpr std::size_t checker_base(std::size_t i) { return records::base_of(kCheckerRecords, i); }

}  // namespace velmora::checkers
