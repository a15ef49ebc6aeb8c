// The program lines of the filler a pass run holds as records (no-operation,
// delay, waveform-memory wait, stop, closing jump), written from the record
// alone: the text the made object's str() gives, without making it. Pure C++.
#pragma once

#include <cstdint>
#include <string>

#include "core/rules/program.h"

namespace velmora::translate {

// The cycles a delay made for `cycles` waits (its width is cycles * 4e-9 s,
// read back to cycles as the delay reads its width); false when the machine
// numbers cannot say (the caller asks the made object then).
bool delay_wait_cycles(std::int64_t cycles, std::int64_t &out) noexcept;

// Appends the text of the filler `what` (a delay of `cycles`) to `out`: "nop",
// "witi <cycles>", "wnt", "stop", "jali $0" (a filler jump belongs to no
// kernel, so it names index 0), "" for the head wait. False, with `out` as it
// was, when the machine numbers cannot say.
bool filler_text(rules::Make what, std::int64_t cycles, std::string &out);

}  // namespace velmora::translate
