/*
 * Answers what a filler waits and what line it prints from its row in kFillers. A fixed wait comes
 * straight from the row; the others turn a width in seconds back into cycles, and filler_text
 * prints that same count after the mnemonic.
 */
#include "core/ir/filler_table.h"

#include "core/numeric.h"

#include <array>

namespace velmora::ir {

bool delay_wait_cycles(std::int64_t cycles, std::int64_t &out) noexcept {
  return timing_play::seconds_to_cycles(delay_width(cycles), out);
}

bool filler_wait_time(Filler what, std::int64_t cycles, std::int64_t &out) noexcept {
  const FillerRecord &r = filler(what);
  if (r.wait == FillerWait::fixed) {
    out = r.wait_time;
    return true;
  }
  // The head wait ignores `cycles`: its width is a constant, and 256 ns at 4 ns a cycle reads back
  // as 64.
  if (what == Filler::head_wait) return timing_play::seconds_to_cycles(kHeadWaitSeconds, out);
  return delay_wait_cycles(cycles, out);
}

std::string_view filler_mnemonic(Filler what) noexcept {
  // Read from the instruction table at compile time (the translator asks it of every filler line; row i of the
  // filler table is filler i, checked with the table).
  static constexpr std::array<std::string_view, kFillerCount> mnemonics = [] {
    std::array<std::string_view, kFillerCount> m{};
    // Kind 0 is Kind::none and has no record, so the record of a kind sits at index kind - 1.
    for (std::size_t i = 0; i < kFillerCount; ++i)
      m[i] = nth_mnemonic(kInstructions[static_cast<std::size_t>(kFillers[i].kind) - 1].mnemonics, 0);
    return m;
  }();
  const auto i = static_cast<std::size_t>(what);
  return i < kFillerCount ? mnemonics[i] : std::string_view();
}

bool filler_text(Filler what, std::int64_t cycles, std::string &out) {
  const FillerRecord &r = filler(what);
  switch (r.text) {
    case FillerText::none: return true;
    case FillerText::bare: out += filler_mnemonic(what); return true;
    case FillerText::index0:
      out += filler_mnemonic(what);
      out += " $0";
      return true;
    case FillerText::cycles: {
      std::int64_t wait = 0;
      // The wait is worked out before anything is appended, so a failure leaves `out` unchanged.
      if (!filler_wait_time(what, cycles, wait)) return false;
      char buf[24];
      out += filler_mnemonic(what);
      out += ' ';
      out.append(buf, num::format_int(wait, buf));
      return true;
    }
  }
  return false;
}

}  // namespace velmora::ir
