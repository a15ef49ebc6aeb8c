// Words of a built-in statement, made in the core from its operand texts and
// the instruction's descriptor row: the field list (encode.h) on 128-bit
// integers, then the row's word layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/assembler/host.h"
#include "core/assembler/jump_table.h"
#include "core/assembler/operands.h"
#include "core/assembler/tokens.h"

namespace velmora::asmb {

// Most bytes one built-in statement makes (three words).
inline constexpr std::size_t kMaxStatementBytes = 24;

// Writes the words of one statement of row `row_index` to `dst` (room for
// kMaxStatementBytes) and returns how many bytes they take. `ops` holds
// at least the `nops` operands the row names; `line` is the whole line (for fault
// texts). Throws AsmError for a fault of the statement, NeedSlow when only
// the interpreter can read a value.
std::size_t builtin_words(std::size_t row_index, const Token *ops, std::size_t nops, std::string_view line, std::int64_t line_index,
                   const JumpTable &table, std::int64_t header_len, Host &host, char *dst);

// Whether a statement packs, by the same packing as builtin_words, told by
// its outcome rather than by an exception: it packs, a value is out of its
// field (of the word layout, or a channel mask), the assembler refuses it for
// another reason, or only the interpreter can read an operand. Makes no
// fault text; throws nothing but std::bad_alloc.
enum class PackOutcome : std::uint8_t { packs, out_of_range, refused, slow };
PackOutcome builtin_outcome(std::size_t row_index, const Token *ops, std::size_t nops, std::string_view line,
                            const JumpTable &table, std::int64_t header_len, Host &host);

}  // namespace velmora::asmb
