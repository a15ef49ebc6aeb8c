// The packing fast path of the module's own record classes.
#pragma once

#include <cstdint>
#include <vector>

#include "module_state.h"
#include "dict_stamps.h"
#include "settings_access.h"

namespace velmora::bind::cmdforge {

// What the fast path read to pack a record, when asked to note it: every
// attribute of the record (read by the standard look-up) and every item of
// one of its tables (an exact dict), in the order read, each with the value
// it gave, held. A word packed from exact ints, floats, texts and slices of
// ints (immutable) is a function of these reads alone.
// While `stamping`, each table is stamped (dict_stamps.h) before its item
// is read.
struct FastReads {
  struct Read {
    PyObject *source;  // borrowed: null for the record itself, else the table (a value read before, held)
    PyObject *key;     // borrowed: an interned name, or a value read before (held)
    py::object value;  // held
    std::uint64_t version = 0;  // the table's stamp
    bool stamped = true;        // false: a table that could not be stamped
  };
  std::vector<Read> reads;
  bool stamping = false;
  void clear() { reads.clear(); }
};

// What the fast path learnt about a record while packing it: whether its
// word depends only on the values noted in `reads` (a QNumber box's value,
// read through the box, does not count), and where to note them, if asked.
struct FastInfo {
  bool cacheable = true;
  FastReads *reads = nullptr;
};

// Whether the fast path reads a record's fields from its __dict__ (made when
// it has none) rather than by the attribute look-up: where the interpreter
// makes that dict as a view of the values kept in the object (3.13, where
// stamps need a dict of a record's own), making it costs little and a dict
// look-up much less than the attribute look-up. The class being as the
// module made it, both give the instance's own value.
inline constexpr bool kReadsThroughDict = kOwnDictNeeded;

// True for the kinds whose word reads nothing of the record.
bool constant_word(Kind k);

// Pack one record of kind k (its class as the module made it) into out (32
// bytes for drive records of ours, 16/48 for probe records), its fields
// read by the standard attribute look-up (no dict is made for them).
// Returns the number of bytes written, or 0 when the fast path cannot
// decide (the caller then uses bytes(rec)). May run Python code (a key of
// the user's type in the record's __dict__ or in a table).
std::size_t drive_fast(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *out, FastInfo &info);
std::size_t probe_fast(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *out, FastInfo &info);

// Overhead of a drive record in seconds as a float object (Python protocol
// for anything that is not exactly ours).
py::object overhead_of(PyObject *rec);

}  // namespace velmora::bind::cmdforge
