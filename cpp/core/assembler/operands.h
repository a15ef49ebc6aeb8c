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

// Thrown by the core resolvers when only the interpreter can decide.
struct NeedSlow {};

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

// Each returns true with the value, or false with the detail of the fault
// (the text after the statement prefix); NeedSlow is thrown where the
// interpreter must read the text.
bool resolve_register(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_event(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_value(std::string_view text, std::int64_t &out, std::string &detail);
bool resolve_cache(std::string_view text, std::int64_t &out, std::string &detail);
// `lowered` is the text lower-cased; `text` as written (for the message).
bool resolve_address(std::string_view text, std::string_view lowered, const JumpTable &table,
                     std::int64_t header_len, std::int64_t &out, std::string &detail);

}  // namespace velmora::asmb
