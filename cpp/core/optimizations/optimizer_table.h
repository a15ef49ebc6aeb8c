// The optimiser classes as data, made from their records
// (core/optimizations/optimizer_classes.def): each class's name, base, place
// in the default optimiser list and docstring, with the soundness tests of
// the table at compile time.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/class_records.h"

namespace velmora::optimizations {

using OptimizerRecord = records::ClassRecord;  // name, base, place, doc

inline constexpr OptimizerRecord kOptimizerRecords[] = {
#define VELMORA_OPTIMIZER(id, name, base, place, doc) {#name, #base, place, doc},
#include "core/optimizations/optimizer_classes.def"
};
inline constexpr std::size_t kOptimizerRecordCount = std::size(kOptimizerRecords);
static_assert(records::table_sound(kOptimizerRecords), "optimizer_classes.def: a base that is no earlier record, a name given twice, "
              "or default places that are not 0 .. n-1, once each");

}  // namespace velmora::optimizations
