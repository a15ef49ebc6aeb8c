// The packed words of one queue together with what they were packed from,
// as plain data: for every record its identity, its kind and the reads its
// word was packed from; for every read where it was read (the record's
// attribute, or an item of a table the record holds), under which key, and
// the identity of the value it gave. Whoever fills it holds every value
// (so an equal identity is the same, unchanged value) and reads only
// immutable values besides the tables; then a queue whose records give the
// same values on the same reads packs to these very words. A description
// may also be stamped: each record's dict and each table kept with what
// tells later that it is unchanged (a version, or a watch whose count is
// kept once for the queue), so that nothing need be read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::cmdforge {

struct QueueImage {
  bool probe = false;     // probe words (else drive words)
  bool complete = false;  // every record of the queue is described
  bool stamped = false;   // every dict below stamped
  // One record (32 bytes).
  struct Record {
    const void *record;        // identity
    const void *dict;          // its dict when stamped (held), else null
    std::uint64_t version;     // its dict's version stamp (0: none)
    std::uint32_t first_read;  // index of its first read below
    std::uint8_t kind;
    std::uint8_t read_count;  // reads its word was packed from, in order
  };
  // One read: source.key gave value (source null: the record's attribute
  // named key; otherwise the item `key` of the table `source`, itself a
  // value read before by the same record).
  struct Read {
    const void *source;
    const void *key;
    const void *value;
    std::uint64_t version;  // the table's version stamp (0: none)
  };
  std::vector<Record> records;  // by queue position
  std::vector<Read> reads;
  // Each table read, with its version stamp, about once (where stamps are
  // versions): checked together, ahead of the records.
  struct Table {
    const void *table;
    std::uint64_t version;
  };
  std::vector<Table> tables;
  std::vector<std::uint8_t> words;  // the packed words, queue order

  void clear() noexcept {
    records.clear();
    reads.clear();
    tables.clear();
    words.clear();
    complete = false;
    stamped = false;
  }
};

}  // namespace velmora::cmdforge
