// The numeric limits the checkers hold single instruction values to, and the
// tests of plain numbers against them (pure C++; the module turns what it
// reads into these numbers when it can and asks the interpreter otherwise).
// Each test is true for a violation; a value that is not a number (NaN) is a
// violation of the limit it is held against.
#pragma once

#include <cstdint>
#include <span>

#include "core/ir/kinds.h"

namespace velmora::checkers {

// A play's amplitude code: at most 32767 (full scale).
inline constexpr std::int64_t kPlayAmpMax = 32767;
// A frame's frequency: at most 10 GHz (in Hz).
inline constexpr std::int64_t kFrameFreqMax = 10'000'000'000;
// An envelope's samples: magnitude at most 1.
inline constexpr std::int64_t kEnvelopePeakMax = 1;
// A capture's acquisition width: whole multiples of 16 ns (its width in
// seconds times 1e9, rounded half to even, is the count of nanoseconds).
inline constexpr std::int64_t kCaptureGridNs = 16;
inline constexpr double kNsPerSecond = 1e9;

// x > limit, or x is NaN.
bool over(double x, std::int64_t limit) noexcept;
bool over(std::int64_t x, std::int64_t limit) noexcept;
// A capture width of `ns` nanoseconds (any real number) off the 16 ns grid:
// not finite, or its rounded count of nanoseconds not a multiple of 16.
bool misaligned_ns(double ns) noexcept;
// Whether any sample's magnitude is above 1 (or NaN).
bool peak_over(std::span<const double> samples) noexcept;

// The instruction classes the checkers single out (Kind bits of program.h)
// that an object of `kind` is an instance of; 0 for any other kind.
std::uint32_t kind_bits(ir::Kind kind) noexcept;

}  // namespace velmora::checkers
