// Formulas of the timing, play, waveform-memory, capture and judgement
// instructions, on plain machine numbers. Every function mirrors the
// interpreter's arithmetic step by step (double precision, round half to
// even, floor division, truncation) and returns false whenever the
// interpreter would raise or leave the int64 range (NaN, infinity, division
// by zero, huge values): the caller then redoes the computation through the
// interpreter, which gives the exact result or the exact error.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::ir::timing_play {

// One sequencer cycle in seconds.
inline constexpr double kCycle = 4e-9;
// Largest magnitude an integer may have so that its conversion to double and
// the interpreter's exact int/int true division agree with IEEE division.
inline constexpr std::int64_t kExactIntLimit = std::int64_t{1} << 53;

inline bool exact_in_double(std::int64_t v) noexcept { return v <= kExactIntLimit && v >= -kExactIntLimit; }

// round(x / 4e-9): cycles of a width in seconds.
bool seconds_to_cycles(double seconds, std::int64_t &out) noexcept;

// round(x): round half to even to int64.
bool round_i64(double x, std::int64_t &out) noexcept;

// int(x): truncation toward zero to int64.
bool trunc_i64(double x, std::int64_t &out) noexcept;

// math.ceil(x) to int64.
bool ceil_i64(double x, std::int64_t &out) noexcept;

// Output samples per sequencer cycle: round(srate * 4e-9).
bool samples_per_cycle(double srate, std::int64_t &out) noexcept;

// ceil(points / block) for a sample count given as a double or an integer.
bool points_to_cycles(double points, std::int64_t block, std::int64_t &out) noexcept;
bool points_to_cycles(std::int64_t points, std::int64_t block, std::int64_t &out) noexcept;

// int(x / clock) (true division, then truncation) for the trigger counts.
bool clock_count(double x, double clock, std::int64_t &out) noexcept;

// Immediate play words: round(freq * 4294967296 / 2.5e8 / 32) and
// round(phase * 65536 / (2 pi) / 32), operations in this order.
bool play_freq_word(double freq, std::int64_t &out) noexcept;
bool play_phase_word(double phase, std::int64_t &out) noexcept;

// Waveform-memory pages of a waveform of nbytes bytes in pages of step bytes.
struct Pages {
  std::int64_t last_data;  // bytes of the last page (a full page when exact)
  std::int64_t times;      // number of pages
};
bool ddr_pages(std::int64_t samples, std::int64_t b_width, std::int64_t step, Pages &out) noexcept;
// Bytes that the load instruction moves: the first page of the waveform.
inline std::int64_t ddr_first_page_bytes(const Pages &p, std::int64_t step) noexcept {
  return p.times > 1 ? step : p.last_data;
}

// Delay unit of the waveform-memory play: round(round(base_clock * 1e9) /
// round(da_srate * 1e-9)).
bool ddr_delay_unit(double da_srate, double base_clock, std::int64_t &out) noexcept;
// int(wave_delay * 1e9 // unit), with 1 turned into 0.
bool ddr_delay(double wave_delay, std::int64_t unit, std::int64_t &out) noexcept;
// The play keeps bit 1 of its mode only for a delay of more than one unit.
inline std::int64_t ddr_mode_mask(std::int64_t delay) noexcept { return delay <= 1 ? 253 : 255; }
// size // round(da_srate * base_clock): blocks of one base clock.
bool ddr_play_blocks(std::int64_t samples, double da_srate, double base_clock, std::int64_t &out) noexcept;

// Capture timing: M = max(acq + delay, play) with NaN propagating.
double capture_span(double acq, double delay, double play) noexcept;
// round(M / 4e-9) + 1
bool capture_wait_time(double span, std::int64_t &out) noexcept;
// round(rate * M)
bool capture_samples(double rate, double span, std::int64_t &out) noexcept;
// Capture flag bits: double << 3 | judge << 2 | iq << 1 | raw (small ints).
bool capture_para(std::int64_t raw, std::int64_t iq, std::int64_t judge, std::int64_t dbl, std::int64_t &out) noexcept;
inline constexpr double kCaptureWidthLimit = 4.096e-6;

// Channel-mask bit of one frequency channel number: 0 when it lies outside 0..7.
inline unsigned channel_bit(std::int64_t n) noexcept { return (n >= 0 && n < 8) ? (1u << n) : 0u; }

// Texts.
void append_int(std::string &out, std::int64_t v);
void append_float(std::string &out, double v);
// "0b" and v in binary, zero-filled to width digits (v >= 0).
void append_bin(std::string &out, std::uint64_t v, int width);
// "0x" and v in lower-case hexadecimal without fill (the interpreter's hex()).
void append_hex_lower(std::string &out, std::uint64_t v);
// "0x" and v in upper-case hexadecimal, zero-filled to two digits.
void append_hex2_upper(std::string &out, std::uint64_t v);

}  // namespace velmora::ir::timing_play
