#include "core/checkers/findings.h"

namespace velmora::checkers {

const FindingInfo &info(Finding f) noexcept {
  static const FindingInfo table[] = {
      {"Instructions can not arrange", ErrorClass::timing, "0x1000"},
      {"Envelope amplitude is more than 1", ErrorClass::play, "0x1000"},
      {"The total length of the envelope is more than 131072 points", ErrorClass::play, "0x1000"},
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

const char *const kTriggerHeaderHint =
    ": a trigger branch needs a wait of at least 20 ns right before it (16 ns when that wait follows "
    "ov.wait_for_trigger()); lengthen the wait before it or add one";

}  // namespace velmora::checkers
