// Python-exact numerics shared by every module: rounding, float text,
// floor division and truncation exactly as the interpreter does them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::num {

// Status of a conversion from double to an integer.
enum class IntStatus { ok, nan, inf, too_big };

// Round half to even (the interpreter's round(x)); the result is an integral
// double. NaN and infinities pass through unchanged.
double round_half_even(double x) noexcept;

// Convert an integral-valued double to int64 without undefined behaviour.
// too_big means the value is finite but outside the int64 range.
IntStatus to_int64(double integral, std::int64_t &out) noexcept;

// round(x) -> int64 when it fits (status ok), else the reason.
IntStatus round_to_int64(double x, std::int64_t &out) noexcept;

// int(x): truncation toward zero -> int64 when it fits, else the reason.
IntStatus trunc_to_int64(double x, std::int64_t &out) noexcept;

// Text of a double identical to the interpreter's repr()/str().
// The buffer must hold at least 32 characters; returns the length written.
std::size_t format_float(double x, char *buf) noexcept;
std::string float_str(double x);

// Decimal text of an integer (the interpreter's str(int)).
std::size_t format_int(std::int64_t v, char *buf) noexcept;  // buf >= 21
std::string int_str(std::int64_t v);

// Floor division and modulo as the interpreter does them.
// Integer forms: false when the result does not fit (INT64_MIN // -1) or b == 0.
bool floordiv(std::int64_t a, std::int64_t b, std::int64_t &out) noexcept;
bool floormod(std::int64_t a, std::int64_t b, std::int64_t &out) noexcept;
// Float forms: false when b == 0 (the caller raises ZeroDivisionError).
bool floordiv(double a, double b, double &out) noexcept;
bool floormod(double a, double b, double &out) noexcept;

// Frame frequency and phase words before rounding: in double precision,
// freq / 2.5e8 * 2^32 / 32 and phase / (2 pi) * 2^32 / 32.
double frame_freq_word_raw(double freq_hz) noexcept;
double frame_phase_word_raw(double phase_rad) noexcept;

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

}  // namespace velmora::num
