// Operand number reading for the assembler, with the interpreter's int()
// rules for ASCII text. Anything the interpreter might read differently
// (non-ASCII digits or blanks, values beyond 64 bits) is reported as `slow`
// so that the caller lets the interpreter decide.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::asmb {

enum class NumStatus { ok, bad, slow };

// True when every byte is below 0x80.
bool is_ascii(std::string_view s) noexcept;

// int(text, base) for base 2, 8, 10 or 16.
NumStatus parse_int(std::string_view text, int base, std::int64_t &out) noexcept;

// The number rules of an immediate value: "0b" base 2, "0x" base 16,
// "0o" base 8 (prefix kept and read by int()), else decimal. The caller
// handles the "!" event rule before calling this.
NumStatus parse_number(std::string_view text, std::int64_t &out) noexcept;

// The base that parse_number uses for a text.
int number_base(std::string_view text) noexcept;

}  // namespace velmora::asmb
