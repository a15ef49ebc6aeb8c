/*
 * Keeps a frame mask as an array of 64-bit words plus its highest set bit, so it can be printed as
 * binary digits without a search for the top. The other functions write hexadecimal digits and
 * round frame words through core/numeric.
 */
#include "core/ir/control_text.h"

namespace velmora::ir::control {

bool FrameMask::add(std::int64_t f) {
  if (f < 0 || f > kMaxFastFrame) return false;
  const auto u = static_cast<std::uint64_t>(f);
  words_[u / 64] |= std::uint64_t{1} << (u % 64);
  if (f > top_) top_ = f;
  return true;
}

void FrameMask::append_binary(std::string &out) const {
  const std::int64_t digits = top_ + 1 > 32 ? top_ + 1 : 32;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(digits), '0');  // zero-filled; the set bits written below
  char *p = out.data() + at;
  for (std::int64_t i = top_; i >= 0; --i) {
    const auto u = static_cast<std::uint64_t>(i);
    // The leftmost digit is the highest bit: with only frame 3 set, digits is 32 and the '1' goes
    // to index 28.
    if ((words_[u / 64] >> (u % 64)) & 1u) p[digits - 1 - i] = '1';
  }
}

void append_hex_zfill(std::string &out, std::uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  // The body runs once even for zero, which gives the digit "0".
  do {
    buf[16 - ++n] = kDigits[v & 0xf];
    v >>= 4;
  } while (v != 0);
  if (width > n) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(buf + 16 - n, static_cast<std::size_t>(n));
}

num::IntStatus frame_freq_word(double hz, std::int64_t &out) noexcept {
  return num::round_to_int64(num::frame_freq_word_raw(hz), out);
}

num::IntStatus frame_phase_word(double rad, std::int64_t &out) noexcept {
  return num::round_to_int64(num::frame_phase_word_raw(rad), out);
}

}  // namespace velmora::ir::control
