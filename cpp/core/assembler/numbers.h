// Operand number reading for the assembler, with the interpreter's int()
// rules for ASCII text. Anything the interpreter might read differently
// (non-ASCII digits or blanks, values beyond 64 bits) is reported as `slow`
// so that the caller lets the interpreter decide.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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

namespace detail {

// Eight bytes of text as a little-endian word (the first byte lowest).
inline std::uint64_t load8(const char *p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The value of eight decimal digits held as a little-endian word (the first
// digit lowest), or false when they are not all digits.
inline bool eight_decimal_word(std::uint64_t x, std::uint64_t &out) noexcept {
  // every byte in '0'..'9': high nibble 3, and adding 6 keeps it 3
  if ((x & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull ||
      ((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull)
    return false;
  std::uint64_t d = x - 0x3030303030303030ull;
  d = d * 10 + (d >> 8);  // pairs of digits in every other byte
  d = (((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  out = d;
  return true;
}

// The value of eight decimal digits, or false when they are not all digits.
inline bool eight_decimal(const char *p, std::uint64_t &out) noexcept { return eight_decimal_word(load8(p), out); }

// The value of eight binary digits, or false when they are not all 0 or 1.
inline bool eight_binary(const char *p, std::uint64_t &out) noexcept {
  const std::uint64_t d = load8(p) - 0x3030303030303030ull;
  if (d & 0xFEFEFEFEFEFEFEFEull) return false;  // also catches bytes below '0' (borrow)
  // gathers the eight low bits, the first digit highest
  out = (d * 0x8040201008040201ull) >> 56;
  return true;
}

}  // namespace detail

// The common operand numbers, read inline: decimal digits (at most 18),
// "0x" and at most 15 hex digits, "0b" and at most 62 binary digits, "0o"
// and at most 20 octal digits; no sign, blank or underscore. False for any
// other text (parse_number then decides); true gives parse_number's value.
inline bool read_plain_number(std::string_view t, std::int64_t &out) noexcept {
  const std::size_t n = t.size();
  const char *s = t.data();
  std::uint64_t v = 0;
  if (n >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'b' || s[1] == 'o')) {
    const char kind = s[1];
    const std::size_t digits = n - 2;
    std::size_t i = 2;
    if (kind == 'x') {
      if (digits > 15) return false;
      for (; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        unsigned d;
        if (c - '0' <= 9)
          d = c - '0';
        else if ((c | 0x20u) - 'a' <= 5)
          d = (c | 0x20u) - 'a' + 10;
        else
          return false;
        v = v * 16 + d;
      }
    } else {
      const unsigned shift = kind == 'b' ? 1 : 3;
      if (digits > (kind == 'b' ? 62u : 20u)) return false;
      if (kind == 'b') {
        for (; n - i >= 8; i += 8) {
          std::uint64_t eight;
          if (!detail::eight_binary(s + i, eight)) return false;
          v = v << 8 | eight;
        }
      }
      const unsigned top = (1u << shift) - 1;
      for (; i < n; ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
        if (d > top) return false;
        v = v << shift | d;
      }
    }
  } else {
    if (n == 0 || n > 18) return false;
    std::size_t i = 0;
    for (; i < n % 8; ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    for (; i < n; i += 8) {
      std::uint64_t eight;
      if (!detail::eight_decimal(s + i, eight)) return false;
      v = v * 100000000 + eight;
    }
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

}  // namespace velmora::asmb
