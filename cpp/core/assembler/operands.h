// Operand resolution on texts, shared by the core and the instruction
// objects: registers, events, values, cache and jump addresses, and the
// fault texts the assembler reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assembler/jump_table.h"

namespace velmora::asmb {

// An assembler fault: an AsmSyntaxError, or the interpreter's RuntimeError
// for the reserved mnemonics.
struct AsmError {
  bool runtime = false;
  std::string msg;
};

// Thrown by the core's packer when only the interpreter can decide.
struct NeedSlow {};

// How an operand text reads: a value, a fault of the statement, or a text
// only the interpreter can read.
enum class Read : std::uint8_t { ok, bad, slow };

using Ops = std::span<const std::string_view>;

inline constexpr const char *kNoActiveException = "No active exception to reraise";

// "in line N: mnemonic op1, op2"
std::string statement_prefix(std::int64_t line_index, std::string_view mnemonic, Ops ops);
// The prefix of a statement from its whole line (every token after the first).
std::string statement_prefix_of_line(std::int64_t line_index, std::string_view mnemonic, std::string_view line);
// " \n" + mnemonic + " [a], [b]"
std::string operand_count_detail(std::string_view mnemonic, const std::vector<const char *> &params);
// Decimal text of an integer, appended.
void append_int(std::string &out, std::int64_t v);

// Each gives the value, or the detail of the fault (the text after the
// statement prefix); none throws. Values and cache addresses may also read
// `slow`: the interpreter must read the text.
bool resolve_register(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_event(std::string_view text, std::int64_t &out, std::string &detail);
Read resolve_value(std::string_view text, std::int64_t &out, std::string &detail);
Read resolve_cache(std::string_view text, std::int64_t &out, std::string &detail);
// `lowered` is the text lower-cased; `text` as written (for the message).
bool resolve_address(std::string_view text, std::string_view lowered, const JumpTable &table,
                     std::int64_t header_len, std::int64_t &out, std::string &detail);

}  // namespace velmora::asmb
