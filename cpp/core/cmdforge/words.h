// Drive and probe command words of the command-queue route: slot layouts,
// range-checked packing and the numeric conversions that feed the slots.
// Nothing here truncates, wraps or clamps: a value that does not fit its
// field is reported to the caller, which raises.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::cmdforge {

// ---- drive word: 32 bytes, "=BBIIHHHIIBBBBBBBB" ----
inline constexpr int kDriveSlots = 9;
inline constexpr std::size_t kDriveWordBytes = 32;

struct FieldInfo {
  std::size_t offset;  // byte offset inside the word
  std::size_t width;   // bytes
  std::uint64_t max;   // largest value the field holds
  const char *bytes;   // "2-5": byte range, for messages
};

const FieldInfo &drive_field(int slot) noexcept;

// Little-endian writers for an unaligned destination.
inline void put_le(std::uint8_t *dst, std::uint64_t v, std::size_t width) noexcept {
  for (std::size_t i = 0; i < width; ++i) dst[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Index of the first slot whose value lies outside its field, or -1.
int drive_bad_slot(const std::int64_t slots[kDriveSlots]) noexcept;

template <class T>
inline void store_le(std::uint8_t *dst, std::int64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    const T x = static_cast<T>(v);
    std::memcpy(dst, &x, sizeof x);
  } else {
    put_le(dst, static_cast<std::uint64_t>(v), sizeof(T));
  }
}

// Write a checked slot list as one 32-byte drive word (reserved bytes 0).
// Returns false (and writes nothing) when a slot is out of range.
inline bool pack_drive(const std::int64_t s[kDriveSlots], std::uint8_t *out) noexcept {
  constexpr std::int64_t b8 = 0xFF, b16 = 0xFFFF, b32 = 0xFFFFFFFFll;
  if ((s[0] | s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7] | s[8]) < 0) return false;
  if (s[0] > b8 || s[1] > b8 || s[2] > b32 || s[3] > b32 || s[4] > b16 || s[5] > b16 || s[6] > b16 || s[7] > b32 ||
      s[8] > b32)
    return false;
  out[0] = static_cast<std::uint8_t>(s[0]);
  out[1] = static_cast<std::uint8_t>(s[1]);
  store_le<std::uint32_t>(out + 2, s[2]);
  store_le<std::uint32_t>(out + 6, s[3]);
  store_le<std::uint16_t>(out + 10, s[4]);
  store_le<std::uint16_t>(out + 12, s[5]);
  store_le<std::uint16_t>(out + 14, s[6]);
  store_le<std::uint32_t>(out + 16, s[7]);
  store_le<std::uint32_t>(out + 20, s[8]);
  std::memset(out + 24, 0, 8);
  return true;
}

// ---- probe word: 16 bytes, eight u16 slots stored s7 first ----
inline constexpr int kProbeSlots = 8;
inline constexpr std::size_t kProbeWordBytes = 16;
inline constexpr std::uint64_t kProbeSlotMax = 65535;

int probe_bad_slot(const std::int64_t slots[kProbeSlots]) noexcept;
bool pack_probe(const std::int64_t slots[kProbeSlots], std::uint8_t *out) noexcept;

// ---- conversions ----
enum class Conv { ok, nan, inf, out_of_range };

// round(freq / rate * 2^32), ties to even; ok only inside 0..2^32-1.
// `rounded` receives the rounded double (for messages) when finite.
Conv frequency_word(double freq, double rate, std::int64_t &out, double &rounded) noexcept;

// Fraction of a turn of `phase` radians as a 32-bit word (full turn -> 0).
Conv phase_word(double phase, std::int64_t &out) noexcept;

// round(a / b) ties to even into int64 (nan/inf/too big reported).
Conv round_quotient(double a, double b, std::int64_t &out) noexcept;

// int(x): truncation toward zero into int64.
Conv trunc_int(double x, std::int64_t &out) noexcept;

// The fixed probe step of the probe delay records, seconds.
inline constexpr double kProbeStep = 1.6e-8;

// Capture window words. d, w: probe-delay and width in capture steps.
// Writes one or three slot lists into `lists` (room for three) and returns
// how many; `flag_all`, `flag_ad`, `flag_da` are the side selectors.
int capture_slot_lists(std::int64_t d, std::int64_t w, std::int64_t flag_all, std::int64_t flag_ad,
                       std::int64_t flag_da, std::int64_t lists[3][kProbeSlots]) noexcept;

}  // namespace velmora::cmdforge
