/*
 * Supplies the wording of the checkers' findings. A constant table gives the message, error class
 * and code, while the detail functions build text that starts with a colon because it continues a
 * message. Cycle counts go through one shared helper, so both durations of a trigger-wait text are
 * spelled alike. No call changes any state, so the order of calls does not matter.
 */
#include "core/checkers/findings.h"

#include <cstdio>
#include <limits>
#include <string>

#include "core/ir/timing_play_formulas.h"

namespace velmora::checkers {

const FindingInfo &info(Finding f) noexcept {
  // Rows are picked by the numeric value of Finding, so they must keep the order of the enum's
  // members. The 131072 in the third message is plain text and does not follow kEnvelopeTotal.
  static const FindingInfo table[] = {
      {"Instructions can not arrange", ErrorClass::timing, "0x1000"},
      {"Envelope amplitude is more than 1", ErrorClass::play, "0x1000"},
      {"The total length of the envelope is more than 131072 points", ErrorClass::play, "0x1000"},  // kEnvelopeTotal
      {"Additional frequencies exceed 10GHz", ErrorClass::play, "0x1000"},
      {"Play-Wave has a playback amplitude of more than 1", ErrorClass::play, "0x1000"},
      {"The play-wave length is less than 2", ErrorClass::play, "0x1000"},
      {"drst position is wrong", ErrorClass::timing, "0x1000"},
      {"capi acq_time is not divisible", ErrorClass::capture, "0x1000"},
      {"The number of instructions exceeds ", ErrorClass::play, "0x1000"},
      {"Two consecutive capture is forbidden", ErrorClass::timing, "0x1001"},
      {"There must be a 'play' between two 'wait_for_trig' statements.", ErrorClass::timing, "0x2000"},
      {"instructions can not arrange", ErrorClass::timing, "0x1000"},
  };
  return table[static_cast<int>(f)];
}

namespace {

// "N ns (C cycles of 4 ns, S s)" for a count of cycles; "C cycles of 4 ns"
// where the nanoseconds would pass 64 bits.
std::string duration_text(std::int64_t cycles, bool seconds) {
  constexpr std::int64_t kNsPerCycle = 4;
  // Stops the build if the integer factor and the cycle length in seconds disagree, which would
  // make one text contradict itself.
  static_assert(static_cast<double>(kNsPerCycle) * 1e-9 == ir::timing_play::kCycle);
  const std::string count = std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
  std::int64_t ns = 0;
  // Beyond INT64_MAX / 4 cycles the text falls back to the count alone, without seconds even when
  // they are asked for.
  if (__builtin_mul_overflow(cycles, kNsPerCycle, &ns)) return count + " of 4 ns";
  std::string text = std::to_string(ns) + " ns (" + count;
  // For 5 cycles this gives "20 ns (5 cycles of 4 ns, 2e-08 s)", and without seconds "20 ns (5
  // cycles)".
  if (seconds) {
    char s[32];
    std::snprintf(s, sizeof s, "%.9g", static_cast<double>(cycles) * ir::timing_play::kCycle);
    text += " of 4 ns, " + std::string(s) + " s";
  }
  return text + ")";
}

}  // namespace

std::string trigger_wait_detail(std::int64_t need, std::int64_t has) {
  return ": the statement right before ov.wait_for_trigger() must last at least " + duration_text(need, true) +
         " for the instructions after the trigger wait to fit; it lasts " + duration_text(has, false) +
         ": lengthen it";
}

// Any finding other than envelope_total gets the instruction wording.
std::string size_detail(Finding f, std::int64_t found, const std::string &limit) {
  if (f == Finding::envelope_total)  // a sum that saturated is at least the largest count
    return ": the kernel's envelopes hold " +
           std::string(found == std::numeric_limits<std::int64_t>::max() ? "at least " : "") + std::to_string(found) +
           " samples in all, the envelope memory at most " + limit;
  return ": the program has " + std::to_string(found) + " instructions (fillers included), the sequencer runs at most " +
         limit;
}

const char *const kTriggerHeaderHint =
    ": a trigger branch needs a wait of at least 20 ns right before it (16 ns when that wait follows "
    "ov.wait_for_trigger()); lengthen the wait before it or add one";

}  // namespace velmora::checkers
