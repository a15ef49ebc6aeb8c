// What a pass asks about the class of an IR object: its category bits and its
// kind, both from the runtime's type cache (one pointer-keyed look-up, no
// Python call). An object of a user's subclass has the kind of the IR class
// it derives from, so "an instance of X, a subclass counts" is a kind test;
// no IR class of the package derives from another one. A pass that keeps its
// own bits for the kinds it singles out maps kinds to them with a table
// (`kind_bits`), never with PyType_IsSubtype.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/ir/ir.h"

namespace velmora::rt {

// Whether o is an instance of the IR class of `kind` (a subclass counts).
inline bool is_kind(PyObject *o, Kind kind) { return kind_of(o) == kind; }
// Whether o is in every category of `bits` (kIR alone: any IR object).
inline bool in_categories(PyObject *o, std::uint32_t bits) { return (categories(o) & bits) == bits; }

// One row of a pass's table: the pass's bit for the IR class of `kind`.
struct KindBit {
  Kind kind;
  std::uint32_t bit;
};
// The bits of every row whose kind is `kind` (0 when none is).
inline std::uint32_t kind_bits(Kind kind, std::span<const KindBit> table) {
  std::uint32_t bits = 0;
  for (const KindBit &row : table)
    if (row.kind == kind) bits |= row.bit;
  return bits;
}

}  // namespace velmora::rt
