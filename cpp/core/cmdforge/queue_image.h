// The packed words of one queue together with what they were packed from,
// as plain data: for every record its identity, the array its fields sit
// in, its kind, and the identity and place of every field value its word
// read; for the queue the mutable tables the words read (with the version
// they had) and the settings snapshot. Whoever fills it guarantees that
// equal identities mean equal values (it keeps the values alive); then a
// queue whose records show the same identities packs to these very words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::cmdforge {

struct QueueImage {
  bool probe = false;     // probe words (else drive words)
  bool complete = false;  // every record of the queue is described
  std::uint32_t settings = 0;
  std::vector<const void *> records;        // by queue position
  std::vector<const void *const *> arrays;  // where each record's fields sit (or its dict)
  std::vector<std::uint64_t> versions;      // the version of a record's dict; 0: fields kept beside it
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint8_t> field_counts;  // fields read per record, in order
  std::vector<std::uint8_t> field_slots;   // place of each field in its record's array
  std::vector<const void *> field_values;  // identity of each field value
  struct Table {
    const void *table;
    std::uint64_t version;
  };
  std::vector<Table> tables;
  std::vector<std::uint8_t> words;  // the packed words, queue order

  // Fields of record `i` (whose first field is at `f`) still the ones read.
  bool same_fields(std::size_t i, std::size_t f, const void *const *array) const noexcept {
    const std::size_t n = field_counts[i];
    for (std::size_t j = 0; j < n; ++j)
      if (array[field_slots[f + j]] != field_values[f + j]) return false;
    return true;
  }
  void clear() noexcept {
    records.clear();
    arrays.clear();
    versions.clear();
    kinds.clear();
    field_counts.clear();
    field_slots.clear();
    field_values.clear();
    tables.clear();
    words.clear();
    complete = false;
  }
};

}  // namespace velmora::cmdforge
