// Word plans of the direct packer: for a built-in row whose fields are
// simple functions of its operands, which operand (masked, shifted) and which
// constants make each field of each word. Derived once per row by running
// the row's field list (encode.h) on symbolic values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::asmb {

// Most operands a planned row reads; rows with more are left to the
// general path.
inline constexpr std::size_t kPlanOps = 8;

// A field made of one operand and constants: adds x << at to its word,
// x = (v[op] & mask) >> shr the operand's bits; x <= limit is exactly the
// condition for the field to stay in its range.
struct PlanSingle {
  std::uint64_t mask;
  std::uint64_t limit;
  std::uint8_t op;
  std::uint8_t shr;
  std::uint8_t at;
};

// A term of a field made of several operands: ((v[op] & mask) >> shr) << shl;
// operand values are below 2^63, so x above `limit` would not fit 64 bits
// once shifted.
struct PlanTerm {
  std::uint64_t mask;
  std::uint64_t limit;
  std::uint8_t op;
  std::uint8_t shr;
  std::uint8_t shl;
};

// A field made of several terms: their sum, at most `room`, is added at bit
// `shift` of its word.
struct PlanField {
  std::uint64_t room;
  std::uint8_t shift;
  std::uint8_t first;   // index of its first term
  std::uint8_t nterms;
};

enum class OperandKind : std::uint8_t { unused, number, reg, address };

struct WordPlan {
  bool ok = false;  // false: the row is left to the general path
  std::uint8_t words = 0;
  std::uint8_t need = 0;  // operands read: 0 .. need-1
  OperandKind kind[kPlanOps] = {};
  std::uint32_t upper = 0;       // operands stored upper-cased
  std::uint32_t byte_guard = 0;  // operands whose value must be at most 255
  std::uint64_t base[3] = {};    // the constants of each word's fields
  // the fields of word w: singles[singles_end[w-1] .. singles_end[w]),
  // fields[fields_end[w-1] .. fields_end[w])
  std::uint8_t singles_end[3] = {};
  std::uint8_t fields_end[3] = {};
  std::uint8_t nsingles = 0;
  std::uint8_t nfields = 0;
  std::uint8_t nterms = 0;
  PlanSingle singles[24];
  PlanField fields[24];
  PlanTerm terms[32];
};

// One plan per row of rows(), in the same order.
const std::vector<WordPlan> &word_plans();

}  // namespace velmora::asmb
