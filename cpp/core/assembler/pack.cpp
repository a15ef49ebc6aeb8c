/*
 * Packs integers into little-endian bytes by struct-style letters, refusing a value that does not
 * fit instead of cutting it. One letter table supplies the size, limits and range wording to the
 * queries, the word layout and the packer, so they agree on what a field holds.
 */
#include "core/assembler/pack.h"

namespace velmora::asmb {

namespace {

// 128-bit limits hold both the minimum of 'q' and the maximum of 'Q', and let oversized values be
// compared unwrapped.
struct Field {
  int size;
  i128 lo, hi;
  const char *range;
};

bool field_of(char c, Field &f) noexcept {
  switch (c) {
    case 'b': f = {1, -128, 127, "-128 <= number <= 127"}; return true;
    case 'B': f = {1, 0, 255, "0 <= number <= 255"}; return true;
    case 'h': f = {2, -32768, 32767, "-32768 <= number <= 32767"}; return true;
    case 'H': f = {2, 0, 65535, "0 <= number <= 65535"}; return true;
    case 'i':
    case 'l': f = {4, -2147483648LL, 2147483647LL, "-2147483648 <= number <= 2147483647"}; return true;
    case 'I':
    case 'L': f = {4, 0, 4294967295LL, "0 <= number <= 4294967295"}; return true;
    case 'q':
      f = {8, static_cast<i128>(INT64_MIN), static_cast<i128>(INT64_MAX),
           "-9223372036854775808 <= number <= 9223372036854775807"};
      return true;
    case 'Q':
      f = {8, 0, static_cast<i128>(UINT64_MAX), "0 <= number <= 18446744073709551615"};
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string range_fault(char c) {
  Field f;
  if (!field_of(c, f)) return std::string("bad char in struct format");
  return std::string("'") + c + "' format requires " + f.range;
}

bool field_range(char c, int &size, i128 &lo, i128 &hi) noexcept {
  Field f;
  if (!field_of(c, f)) return false;
  size = f.size;
  lo = f.lo;
  hi = f.hi;
  return true;
}

bool word_layout(std::string_view fmt, LayoutField (&out)[8], int &nfields) noexcept {
  nfields = 0;
  if (fmt.size() > 8) return false;
  int shift = 0;
  for (char c : fmt) {
    Field f;
    // "HHI" starts its fields at bits 0, 16 and 32 and ends at 64; "IH" ends at 48 and is refused
    // after `out` is partly filled.
    if (!field_of(c, f) || shift + 8 * f.size > 64) return false;
    // Shifting a 64-bit one by 64 is undefined, so an 8-byte field gets its full mask directly.
    const std::uint64_t mask = f.size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * f.size)) - 1;
    out[nfields++] = {c, shift, mask, f.lo, f.hi};
    shift += 8 * f.size;
  }
  return shift == 64;
}

bool layout_supported(std::string_view fmt) noexcept {
  Field f;
  for (char c : fmt)
    if (!field_of(c, f)) return false;
  return true;
}

bool pack_words(std::string_view fmt, std::int64_t count, const i128 *values, std::size_t n, std::string &out,
                std::string &desc) {
  const std::size_t per_word = fmt.size();
  const std::uint64_t words = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  // expected number of values, saturating
  std::uint64_t expected = 0;
  // "HHI" with a count of 2 expects 6 values. An empty layout expects 0, so the modulo in the loop
  // is never reached with a zero divisor.
  if (per_word && __builtin_mul_overflow(static_cast<std::uint64_t>(per_word), words, &expected))
    expected = UINT64_MAX;
  if (expected != n) {
    desc = "pack expected " + std::to_string(expected) + " items for packing (got " + std::to_string(n) + ")";
    return false;
  }
  const std::size_t start = out.size();
  for (std::size_t k = 0; k < n; ++k) {
    Field f;
    // Needs a letter `layout_supported` accepts, since the size and limits used below come from
    // this look-up.
    field_of(fmt[k % per_word], f);
    i128 v = values[k];
    // Tested before the range, because this mark lies outside every field and would otherwise be
    // reported as a range fault.
    if (v == kNotIntegerValue) {
      out.resize(start);
      desc = kNotInteger;
      return false;
    }
    if (v < f.lo || v > f.hi) {
      // Drops the bytes of earlier values too, leaving what the caller already had in `out`.
      out.resize(start);
      desc = range_fault(fmt[k % per_word]);
      return false;
    }
    // The unsigned conversion yields two's complement bytes: -2 under 'h' is written as FE FF.
    unsigned __int128 u = static_cast<unsigned __int128>(v);
    for (int b = 0; b < f.size; ++b) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(u & 0xFF)));
      u >>= 8;
    }
  }
  return true;
}

}  // namespace velmora::asmb
