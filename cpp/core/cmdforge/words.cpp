/*
 * Turns frequencies, phases and quotients into integers, builds the slot lists of a capture, and
 * checks and packs slot values. The conversions return a Conv status and know nothing of slot
 * widths; the bad-slot functions test those separately, giving the first offending index or -1.
 * pack_probe runs its check before writing, so a refused word leaves the output bytes untouched.
 */
#include "core/cmdforge/words.h"

#include <cmath>

#include "core/numeric.h"

namespace velmora::cmdforge {

namespace {

// The rows cover bytes 0 to 23 without gap or overlap, so changing one width means moving the
// offsets and texts of the rows after it.
constexpr FieldInfo kDrive[kDriveSlots] = {
    {0, 1, 0xFFu, "0"},           {1, 1, 0xFFu, "1"},          {2, 4, 0xFFFFFFFFu, "2-5"},
    {6, 4, 0xFFFFFFFFu, "6-9"},   {10, 2, 0xFFFFu, "10-11"},   {12, 2, 0xFFFFu, "12-13"},
    {14, 2, 0xFFFFu, "14-15"},    {16, 4, 0xFFFFFFFFu, "16-19"}, {20, 4, 0xFFFFFFFFu, "20-23"},
};

constexpr double kTwo32 = 4294967296.0;

Conv from_status(num::IntStatus s) noexcept {
  switch (s) {
    case num::IntStatus::ok:
      return Conv::ok;
    case num::IntStatus::nan:
      return Conv::nan;
    case num::IntStatus::inf:
      return Conv::inf;
    default:
      return Conv::out_of_range;
  }
}

}  // namespace

// The slot is not checked here: it must be from 0 to kDriveSlots - 1.
const FieldInfo &drive_field(int slot) noexcept { return kDrive[slot]; }

int drive_bad_slot(const std::int64_t slots[kDriveSlots]) noexcept {
  for (int i = 0; i < kDriveSlots; ++i) {
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > kDrive[i].max) return i;
  }
  return -1;
}

int probe_bad_slot(const std::int64_t slots[kProbeSlots]) noexcept {
  for (int i = 0; i < kProbeSlots; ++i) {
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > kProbeSlotMax) return i;
  }
  return -1;
}

bool pack_probe(const std::int64_t slots[kProbeSlots], std::uint8_t *out) noexcept {
  if (probe_bad_slot(slots) >= 0) return false;
  // s7 first: slot k lands at byte 2 * (7 - k)
  for (int k = 0; k < kProbeSlots; ++k)
    put_le(out + 2 * (kProbeSlots - 1 - k), static_cast<std::uint64_t>(slots[k]), 2);
  return true;
}

Conv frequency_word(double freq, double rate, std::int64_t &out, double &rounded) noexcept {
  // A freq of a quarter of rate gives 2^30, that is 1073741824.
  const double raw = freq / rate * kTwo32;
  rounded = num::round_half_even(raw);
  if (std::isnan(rounded)) return Conv::nan;
  if (std::isinf(rounded)) return Conv::inf;
  // The range test uses the rounded value, so a ratio just below 1 that rounds up to 2^32 is
  // refused, whereas phase_word wraps it to 0.
  if (rounded < 0.0 || rounded > 4294967295.0) return Conv::out_of_range;
  out = static_cast<std::int64_t>(rounded);  // in range, integral: exact
  return Conv::ok;
}

Conv phase_word(double phase, std::int64_t &out) noexcept {
  if (!std::isfinite(phase)) return std::isnan(phase) ? Conv::nan : Conv::inf;
  double turns = phase / num::kPi / 2.0;
  // fmod keeps the sign of its argument, so adding 1 and reducing again brings negative turns into
  // 0 up to 1. A phase of -pi/2 gives -0.25, then 0.75, and the word 3221225472.
  double frac = std::fmod(turns, 1.0);
  frac = frac + 1.0;
  frac = std::fmod(frac, 1.0);
  double w = num::round_half_even(frac * kTwo32);
  if (w >= kTwo32) w = 0.0;  // a whole turn
  out = static_cast<std::int64_t>(w);  // 0 <= w < 2^32
  return Conv::ok;
}

Conv round_quotient(double a, double b, std::int64_t &out) noexcept {
  return from_status(num::round_to_int64(a / b, out));
}

Conv trunc_int(double x, std::int64_t &out) noexcept { return from_status(num::trunc_to_int64(x, out)); }

int capture_slot_lists(std::int64_t d, std::int64_t w, std::int64_t flag_all, std::int64_t flag_ad,
                       std::int64_t flag_da, std::int64_t lists[3][kProbeSlots]) noexcept {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < kProbeSlots; ++k) lists[i][k] = 0;
  // With d = 10 and w = 50, slot 7 of the three lists holds 10, 40 and 10, and slot 5 holds 50 in
  // the second and third. If w is less than d, the middle difference is negative, which
  // probe_bad_slot rejects.
  if (d > 0) {
    lists[0][0] = 2, lists[0][1] = flag_da, lists[0][7] = d;
    std::int64_t both = 0;
    if (__builtin_sub_overflow(w, d, &both)) both = -1;  // far outside the field either way
    lists[1][0] = 2, lists[1][1] = flag_all, lists[1][5] = w, lists[1][7] = both;
    lists[2][0] = 2, lists[2][1] = flag_ad, lists[2][5] = w, lists[2][7] = d;
    return 3;
  }
  // A zero or negative d gives this single list; the other two stay all zero and are not counted
  // in the return value.
  lists[0][0] = 2, lists[0][1] = flag_all, lists[0][5] = w, lists[0][7] = w;
  return 1;
}

}  // namespace velmora::cmdforge
