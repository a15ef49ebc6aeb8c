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
  // One record, all that its check reads together (32 bytes).
  struct Record {
    const void *record;          // identity
    const void *const *array;    // where its fields sit (or its dict)
    std::uint64_t version;       // its dict's version; 0: fields kept beside it
    std::uint32_t first_field;   // index of its first field below
    std::uint8_t kind;
    std::uint8_t field_count;    // fields its word read, in order
  };
  std::vector<Record> records;              // by queue position
  std::vector<std::uint8_t> field_slots;    // place of each field in its record's array
  std::vector<const void *> field_values;   // identity of each field value
  struct Table {
    const void *table;
    std::uint64_t version;
  };
  std::vector<Table> tables;
  std::vector<std::uint8_t> words;  // the packed words, queue order

  // The fields of `r` still the ones read, in `array`.
  bool same_fields(const Record &r, const void *const *array) const noexcept {
    const std::size_t f = r.first_field;
    for (std::size_t j = 0; j < r.field_count; ++j)
      if (array[field_slots[f + j]] != field_values[f + j]) return false;
    return true;
  }
  void clear() noexcept {
    records.clear();
    field_slots.clear();
    field_values.clear();
    tables.clear();
    words.clear();
    complete = false;
  }
};

}  // namespace velmora::cmdforge
