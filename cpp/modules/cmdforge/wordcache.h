// Packed words kept between assemble() calls.
//
// assemble() packs every record of every queue each time it runs. Most
// records do not change between two calls, so the words of the module's own
// record classes are kept per queue position, together with what they were
// packed from:
//
//   * the version tag of the record's instance dict. CPython gives every
//     dict a new, process-wide unique version each time it is modified
//     (any attribute set or deleted, however it is done: plain assignment,
//     setattr, object.__setattr__, writes through __dict__, or a new
//     __dict__ altogether). Equal tags therefore mean the very same dict in
//     the very same state;
//   * the version tag of the one mutable table the word read (type2head of
//     QInsMov/QInsResetF, ch_flag of a capture or probe delay), if any;
//   * the settings snapshot (global_config values) the word was packed with;
//   * the record's kind, since its class can be reassigned; a word is used
//     only while the record's class is as the module made it (its guard,
//     module_state.h, checked with every record).
//
// Only records that have an instance dict are kept here: no dict is ever
// made to keep a word (a record whose attributes sit in the interpreter's
// per-instance values is read there; its queue is described, described.h,
// or it is packed every time).
//
// A word is kept only when every value it was packed from is a plain
// immutable object (exact int, float, str, slice of ints) held in the
// instance dict or in the version-tagged table. Records that hold a QNumber
// box, or any value the fast path does not take, are packed afresh every
// time. A value that is itself mutable in place (an int subclass, a numpy
// scalar) never reaches the fast path, so it never reaches the cache.
//
// So every way of changing what a word is packed from shows in the next
// assemble(): fields and attributes set or deleted by any route, a new
// __dict__, a new __class__, a record's own tables changed in place, a
// QNumber box's value, settings, and the queue lists themselves. (The one
// theoretical gap: the settings snapshot number is 32-bit and would repeat
// after 2^32 changed snapshots.)
//
// Kept words belong to one Assembler (looked up by the address of the
// queue list, checked record by record) and are dropped with it; each
// assemble() keeps only the queues it packed. They take 64 bytes per drive
// record and 80 per probe record.
//
// This rests on the dict version tag of CPython 3.11; on other versions the
// cache is compiled out and every word is packed every time.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#include "runtime/py/dict_version.h"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define VELMORA_CF_WORD_CACHE 1
#else
#define VELMORA_CF_WORD_CACHE 0
#endif

namespace velmora::bind::cmdforge {
class Described;  // described.h
}

namespace velmora::bind::cmdforge::wc {

inline constexpr bool kEnabled = VELMORA_CF_WORD_CACHE != 0;

// Version tag of an exact dict (0 when the cache is compiled out).
inline std::uint64_t dict_version(PyObject *d) { return kEnabled ? rt::dict_version(d) : 0; }

template <std::size_t W>
struct Entry {
  std::uint64_t dict_ver = 0;
  PyObject *table = nullptr;  // only read while dict_ver matches (the dict then still holds it)
  std::uint64_t table_ver = 0;
  std::uint32_t gen = 0;
  std::uint8_t kind = 0;  // 0: empty
  std::uint8_t nbytes = 0;
  std::uint8_t words[W];

  // Kept words when they still stand for `dict` (exact dict) of a record of
  // kind `k` under settings `g`, the table aside; null otherwise.
  const std::uint8_t *match_dict(int k, PyObject *dict, std::uint32_t g) const {
    if (kind != k || gen != g || dict_ver != dict_version(dict)) return nullptr;
    return words;
  }
  // The table check, valid only right after match_dict succeeded and with
  // no Python code run since (the dict then still holds the table).
  bool table_unchanged() const { return !table || table_ver == dict_version(table); }
  const std::uint8_t *match(int k, PyObject *dict, std::uint32_t g) const {
    const std::uint8_t *w = match_dict(k, dict, g);
    return w && table_unchanged() ? w : nullptr;
  }
  void store(int k, std::uint64_t dver, PyObject *tbl, std::uint64_t tver, std::uint32_t g, const std::uint8_t *w,
             std::size_t n) {
    dict_ver = dver;
    table = tbl;
    table_ver = tver;
    gen = g;
    kind = static_cast<std::uint8_t>(k);
    nbytes = static_cast<std::uint8_t>(n);
    std::memcpy(words, w, n);
  }
};

using DriveEntry = Entry<32>;
using ProbeEntry = Entry<48>;
using DriveSlots = std::vector<DriveEntry>;
using ProbeSlots = std::vector<ProbeEntry>;

// The kept words of one assemble() call: taken from the assembler's store
// queue by queue, handed back after packing, and made the assembler's store
// by commit(). Nothing here holds a pointer into the store across Python
// code run by the caller (a user __bytes__ may even call assemble()).
class Session {
 public:
  explicit Session(PyObject *assembler);
  // `seen`: whether this queue was packed by the last assemble() (its
  // words are kept only from its second packing on, so that the usual
  // single call after intake does not pay for keeping them).
  DriveSlots take_drive(PyObject *queue, bool &seen);
  ProbeSlots take_probe(PyObject *queue, bool &seen);
  void keep_drive(PyObject *queue, DriveSlots &&slots);
  void keep_probe(PyObject *queue, ProbeSlots &&slots);
  // The description of a queue (described.h), if one was made.
  std::unique_ptr<Described> take_described(PyObject *queue);
  void keep_described(PyObject *queue, std::unique_ptr<Described> d);
  void commit();
  ~Session();

 private:
  const void *key_;
  bool on_ = false;
  std::unordered_map<const void *, DriveSlots> drive_;
  std::unordered_map<const void *, ProbeSlots> probe_;
  std::unordered_map<const void *, std::unique_ptr<Described>> described_;
};

// Keep the description of a queue the assembler made (its intake).
void put_described(PyObject *assembler, PyObject *queue, std::unique_ptr<Described> d);

}  // namespace velmora::bind::cmdforge::wc
