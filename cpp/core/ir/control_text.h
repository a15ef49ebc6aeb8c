// Text pieces of the control-flow, register, event, counter and frame-update
// instructions that need no interpreter: frame masks and words, hexadecimal
// digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/numeric.h"

namespace velmora::ir::control {

// Largest frame number whose mask bit the C++ path builds itself; a larger
// one (legal, the interpreter builds big integers) goes the generic way.
inline constexpr std::int64_t kMaxFastFrame = 4095;

// Accumulates the frame mask of a frame update ("Fmai"): the bit of every
// frame number, repeated numbers counting once.
class FrameMask {
 public:
  // False when f is negative or above kMaxFastFrame (the mask is unchanged).
  bool add(std::int64_t f);
  // Base-2 digits of the mask without prefix, zero-filled to at least 32.
  void append_binary(std::string &out) const;

 private:
  std::uint64_t words_[(kMaxFastFrame + 64) / 64] = {};
  std::int64_t top_ = -1;  // highest bit set, -1 for an empty mask
};

// Lower-case hexadecimal digits of v, zero-filled on the left to `width`
// (never cut).
void append_hex_zfill(std::string &out, std::uint64_t v, int width);

// Rounded frame words of a frame update; status as num::round_to_int64.
num::IntStatus frame_freq_word(double hz, std::int64_t &out) noexcept;
num::IntStatus frame_phase_word(double rad, std::int64_t &out) noexcept;

}  // namespace velmora::ir::control
