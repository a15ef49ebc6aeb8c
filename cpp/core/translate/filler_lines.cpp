/*
 * Turns a filler record into its program line without building the object; only the delay needs
 * arithmetic, through its width in seconds.
 */
#include "core/translate/filler_lines.h"

#include "core/ir/timing_play_formulas.h"
#include "core/numeric.h"

namespace velmora::translate {

bool delay_wait_cycles(std::int64_t cycles, std::int64_t &out) noexcept {
  // the width as the interpreter computes cycles * 4e-9 (the int converted to the nearest double first)
  return ir::timing_play::seconds_to_cycles(static_cast<double>(cycles) * ir::timing_play::kCycle, out);
}

bool filler_text(rules::Make what, std::int64_t cycles, std::string &out) {
  switch (what) {
    case rules::Make::nop: out += "nop"; return true;
    case rules::Make::wait_ddr: out += "wnt"; return true;
    case rules::Make::stop: out += "stop"; return true;
    case rules::Make::jump: out += "jali $0"; return true;
    // The head wait adds no text yet counts as written, so the caller does not fall back to the
    // object.
    case rules::Make::head_wait: return true;
    case rules::Make::delay: {
      std::int64_t wait = 0;
      // Tested before anything is appended, so a false return leaves out untouched.
      if (!delay_wait_cycles(cycles, wait)) return false;
      char buf[24];
      out += "witi ";
      out.append(buf, num::format_int(wait, buf));
      return true;
    }
  }
  return false;
}

}  // namespace velmora::translate
