// The packing fast path of the module's own record classes.
#pragma once

#include <cstdint>
#include <vector>

#include "module_state.h"
#include "settings_access.h"

namespace velmora::bind::cmdforge {

// What the fast path learnt about a record while packing it: whether its
// word depends only on plain immutable values in its instance dict (so the
// word may be kept while that dict is unchanged), and the one mutable table
// (type2head or ch_flag) that it read, if any.
// When `reads` is set, every value read from the record's inline values is
// noted there with its place (a record read through a dict is not noted:
// `inline_only` turns false).
struct FastReads {
  bool inline_only = true;
  std::vector<std::uint8_t> slots;
  std::vector<PyObject *> values;  // borrowed
  void clear() {
    inline_only = true;
    slots.clear();
    values.clear();
  }
};

struct FastInfo {
  bool cacheable = true;
  PyObject *table = nullptr;  // borrowed from the record's dict
  FastReads *reads = nullptr;
};

// True for the kinds whose word reads nothing of the record.
bool constant_word(Kind k);

// Pack one record into out (32 bytes for drive records of ours, 16/48 for
// probe records). `dict` is the record's instance dict (borrowed, may be
// null for the constant kinds). Returns the number of bytes written, or 0
// when the fast path cannot decide (the caller then uses bytes(rec)).
std::size_t drive_fast(Kind k, PyObject *rec, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info);
std::size_t probe_fast(Kind k, PyObject *rec, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info);

// Overhead of a drive record in seconds as a float object (Python protocol
// for anything that is not exactly ours).
py::object overhead_of(PyObject *rec);

}  // namespace velmora::bind::cmdforge
