// The optimiser classes as data, made from their records
// (core/optimizations/optimizer_classes.def): each class's name, base, place
// in the default optimiser list and docstring, with the soundness tests of
// the table at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/class_records.h"

namespace velmora::optimizations {

struct OptimizerRecord {
  std::string_view name;  // the class name (a whole literal: name.data() ends in a null)
  std::string_view base;  // "object" or an earlier record's name
  int place;              // in the default optimiser list, -1: not in it
  const char *doc;        // the class's docstring
};

inline constexpr OptimizerRecord kOptimizerRecords[] = {
#define VELMORA_OPTIMIZER(id, name, base, place, doc) {#name, #base, place, doc},
#include "core/optimizations/optimizer_classes.def"
};
inline constexpr std::size_t kOptimizerRecordCount = std::size(kOptimizerRecords);
static_assert(records::bases_sound(kOptimizerRecords),
              "optimizer_classes.def: a base that is no earlier record, or a name given twice");
static_assert(records::places_sound(kOptimizerRecords),
              "optimizer_classes.def: the default places are not 0 .. n-1, once each");

// The record index of record i's base, kObjectBase for object.
using records::kObjectBase;
constexpr std::size_t optimizer_base(std::size_t i) { return records::base_of(kOptimizerRecords, i); }

}  // namespace velmora::optimizations
