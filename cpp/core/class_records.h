// What the tables of Python classes made from records share (the rules'
// core/rules/rule_table.h, the checkers' core/checkers/checker_table.h): a
// record's base among the earlier records, and the compile-time tests of the
// bases and of the places in a default list. A record has `name` and `base`
// (string_view, "object" for none), and `place` (-1: not in the list).
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::records {

// A class record of these fields only (the checkers', the optimisers').
struct ClassRecord {
  std::string_view name;  // the class name (a whole literal: name.data() ends in a null)
  std::string_view base;  // "object" or an earlier record's name
  int place;              // in the default list, -1: not in it
  const char *doc;        // the class's docstring
};

// The base of a record that derives from object.
inline constexpr std::size_t kObjectBase = static_cast<std::size_t>(-1);

// The index of record i's base, kObjectBase for object, N when its base
// names no earlier record.
template <class Record, std::size_t N>
constexpr std::size_t base_of(const Record (&records)[N], std::size_t i) {
  if (records[i].base == "object") return kObjectBase;
  for (std::size_t j = 0; j < i; ++j)
    if (records[j].name == records[i].base) return j;
  return N;
}

// Every base is object or an earlier record, and no name is given twice.
template <class Record, std::size_t N>
constexpr bool bases_sound(const Record (&records)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (base_of(records, i) == N) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (records[j].name == records[i].name) return false;
  }
  return true;
}

// How many records have a place in the default list.
template <class Record, std::size_t N>
constexpr std::size_t placed_count(const Record (&records)[N]) {
  std::size_t n = 0;
  for (const Record &r : records) n += r.place >= 0;
  return n;
}

// The places are 0 .. count-1, each given once (-1: not in the list).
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

// Both tests of a table.
template <class Record, std::size_t N>
constexpr bool table_sound(const Record (&records)[N]) {
  return bases_sound(records) && places_sound(records);
}

}  // namespace velmora::records
