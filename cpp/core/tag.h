// Instruction tags: ten lower-case hexadecimal digits, as the first ten
// digits of a random version-4 UUID would give, never repeated within the
// process (a jump resolved by tag must never hit another instruction).
#pragma once

#include <cstdint>
#include <string>

namespace velmora::tag {

// A fresh 40-bit tag value: a keyed permutation of a process-wide counter,
// so values look random yet never repeat. A forked child continues from a
// random far point of the sequence, so it neither repeats the tags it
// inherited nor draws the ones its parent draws next.
std::uint64_t next_value() noexcept;

// Write the ten-digit text of a fresh tag into buf (at least 10 chars).
void next_text(char *buf) noexcept;
std::string next();

}  // namespace velmora::tag
