/*
 * Reads operand text as a 64-bit integer, trying cheap readings before the full one. parse_number
 * starts with read_plain_number and then hands the text to parse_int with the base its prefix
 * names; parse_int has its own quick decimal loop before parse_ascii applies the complete rules.
 * out is written only when the result is ok, so callers must look at the status first.
 */
#include "core/assembler/numbers.h"

namespace velmora::asmb {

namespace {

// The interpreter's ASCII white space for int(): blank, \t \n \v \f \r.
inline bool is_space(unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

inline int digit_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above any base in use, so the caller's d >= base test refuses the character.
  return 99;
}

}  // namespace

bool is_ascii(std::string_view s) noexcept {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

namespace {

NumStatus parse_ascii(std::string_view text, int base, std::int64_t &out) noexcept {
  std::size_t i = 0, n = text.size();
  while (i < n && is_space(static_cast<unsigned char>(text[i]))) ++i;
  while (n > i && is_space(static_cast<unsigned char>(text[n - 1]))) --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A prefix is skipped only when it fits the base, and one underscore may follow it, as in
  // "0x_1F".
  if (i + 1 < n && text[i] == '0') {
    char p = text[i + 1];
    if ((base == 16 && (p == 'x' || p == 'X')) || (base == 8 && (p == 'o' || p == 'O')) ||
        (base == 2 && (p == 'b' || p == 'B'))) {
      i += 2;
      if (i < n && text[i] == '_') ++i;
    }
  }
  if (i >= n || text[i] == '_') return NumStatus::bad;
  // Accumulate the magnitude as unsigned; more than 64 bits goes to the
  // interpreter, which also applies its limit on decimal digit counts.
  std::uint64_t mag = 0;
  // After an overflow the loop goes on, so a wrong character further along still gives bad instead
  // of slow.
  bool overflow = false;
  std::size_t digits = 0;
  bool prev_underscore = false;
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '_') {
      if (prev_underscore) return NumStatus::bad;
      prev_underscore = true;
      continue;
    }
    int d = digit_value(c);
    if (d >= base) return NumStatus::bad;
    prev_underscore = false;
    ++digits;
    if (!overflow) {
      std::uint64_t next;
      if (__builtin_mul_overflow(mag, static_cast<std::uint64_t>(base), &next) ||
          __builtin_add_overflow(next, static_cast<std::uint64_t>(d), &next))
        overflow = true;
      else
        mag = next;
    }
  }
  if (prev_underscore) return NumStatus::bad;
  // Eighteen decimal digits always fit in 64 bits; leading zeros count towards the limit too.
  if (overflow || (base == 10 && digits > 18)) return NumStatus::slow;
  if (negative) {
    if (mag > static_cast<std::uint64_t>(INT64_MAX) + 1u) return NumStatus::slow;
    // The magnitude 2^63 has no positive signed form, so it cannot be cast and negated like the
    // others.
    out = mag == static_cast<std::uint64_t>(INT64_MAX) + 1u ? INT64_MIN : -static_cast<std::int64_t>(mag);
  } else {
    if (mag > static_cast<std::uint64_t>(INT64_MAX)) return NumStatus::slow;
    out = static_cast<std::int64_t>(mag);
  }
  return NumStatus::ok;
}

}  // namespace

NumStatus parse_int(std::string_view text, int base, std::int64_t &out) noexcept {
  // plain decimal digits: the common case
  if (base == 10 && !text.empty() && text.size() <= 18) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      // Characters below '0' wrap to large unsigned values, so one comparison refuses both sides
      // of the digit range.
      unsigned d = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == text.size()) {
      out = static_cast<std::int64_t>(v);
      return NumStatus::ok;
    }
  }
  NumStatus st = parse_ascii(text, base, out);
  // text the ASCII reading refuses may still be a number to the interpreter
  // (other digits and blanks); let it decide
  if (st == NumStatus::bad && !is_ascii(text)) return NumStatus::slow;
  return st;
}

// Only a lower-case prefix at the very start counts: "0X1F" and "-0x10" give base 10, in which
// parse_int then refuses the letter.
int number_base(std::string_view text) noexcept {
  if (text.size() >= 2 && text[0] == '0') {
    if (text[1] == 'b') return 2;
    if (text[1] == 'x') return 16;
    if (text[1] == 'o') return 8;
  }
  return 10;
}

NumStatus parse_number(std::string_view text, std::int64_t &out) noexcept {
  if (read_plain_number(text, out)) return NumStatus::ok;
  return parse_int(text, number_base(text), out);
}

}  // namespace velmora::asmb
