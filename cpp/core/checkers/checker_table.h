// The checker classes as data, made from their records
// (core/checkers/checker_classes.def): each class's name, base, place in the
// default checker list and docstring, with the soundness tests of the table
// at compile time.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/class_records.h"

namespace velmora::checkers {

using CheckerRecord = records::ClassRecord;  // name, base, place, doc

inline constexpr CheckerRecord kCheckerRecords[] = {
#define VELMORA_CHECKER(name, base, place, check, groups, gives, params, check_doc, doc) {#name, #base, place, doc},
#define VELMORA_COPY_CHECKER(name, base, place, params, check_doc, doc) {#name, #base, place, doc},
#include "core/checkers/checker_classes.def"
};
inline constexpr std::size_t kCheckerRecordCount = std::size(kCheckerRecords);
static_assert(records::table_sound(kCheckerRecords), "checker_classes.def: a base that is no earlier record, a name given twice, "
              "or default places that are not 0 .. n-1, once each");

}  // namespace velmora::checkers
