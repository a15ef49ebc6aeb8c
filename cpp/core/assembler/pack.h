// Word packing: a field list written little-endian with a layout string
// repeated once per word; never truncates or wraps a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::asmb {

using i128 = __int128;

// Values too large for any field are clamped to this magnitude before
// packing, so that they are refused like any other out-of-range value.
inline constexpr i128 kHuge = static_cast<i128>(1) << 100;

// Field letters this packer handles: b B h H i I l L q Q. False when the
// layout holds anything else (the caller then uses the interpreter's struct).
bool layout_supported(std::string_view fmt) noexcept;

// Packs `n` values with `fmt` repeated `count` times, appending to `out`.
// On a fault returns false and sets `desc` to the fault's description;
// `out` is then left as it was.
bool pack_words(std::string_view fmt, std::int64_t count, const i128 *values, std::size_t n, std::string &out,
                std::string &desc);

// Stands for a value that is not an integer (refused with kNotInteger).
inline constexpr i128 kNotIntegerValue = (static_cast<i128>(1) << 110) + 7;
// The description of a value outside the range of field letter `c`.
std::string range_fault(char c);
// Size in bytes and range of a field letter; false for other letters.
bool field_range(char c, int &size, i128 &lo, i128 &hi) noexcept;
// One field of a word layout: its letter, range and the bit it starts at.
struct LayoutField {
  char letter;
  int shift;       // 0 for the first field, growing by 8 per byte
  std::uint64_t mask;  // the field's bits, before the shift
  i128 lo, hi;
};
// The fields of a layout that fills exactly one 64-bit word with at most
// eight fields this packer handles; false for any other layout.
bool word_layout(std::string_view fmt, LayoutField (&out)[8], int &nfields) noexcept;
// The description of a value that is not an integer.
inline constexpr const char *kNotInteger = "required argument is not an integer";

}  // namespace velmora::asmb
