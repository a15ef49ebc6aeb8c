// The direct packer of the common built-in statements: where a row's words
// are simple functions of plain-number and register operands (a plan of
// direct_plan.h), they are made straight from the operand texts with 64-bit
// arithmetic. Any statement it does not make exactly (another operand form, a
// value out of its field) is left to the general path of builtin_words.cpp,
// which then makes the words or reports the fault.
#pragma once

#include <cstddef>

#include "core/assembler/jump_table.h"
#include "core/assembler/tokens.h"

namespace velmora::asmb {

// Writes the words of a statement of row `row_index` with the operands
// `ops[0 .. nops)` to `dst` (room for three words) and returns their byte
// count, or 0 when the statement is left to the general path (`dst` may then
// hold part of a word). The operands
// lie in the line that begins at `line_begin`; jump targets are read from
// `table` (`header_len` as for JumpTable::resolve).
std::size_t direct_words(std::size_t row_index, const Token *ops, std::size_t nops, const char *line_begin,
                         const JumpTable &table, std::int64_t header_len, char *dst);

// True when statements of row `row_index` can be made by the direct packer.
bool direct_planned(std::size_t row_index) noexcept;

// The direct packer is on unless switched off (the tests switch it off to
// compare it with the general path); affects the whole process.
void set_direct_packing(bool on) noexcept;
bool direct_packing() noexcept;

}  // namespace velmora::asmb
