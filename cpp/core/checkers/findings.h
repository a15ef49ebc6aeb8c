// Message, error class and code of every finding of the checkers.
#pragma once

#include <cstdint>
#include <string>

#include "core/checkers/program.h"

namespace velmora::checkers {

enum class ErrorClass { timing, play, capture };

struct FindingInfo {
  const char *message;  // the ir_number message is followed by the limit
  ErrorClass error_class;
  const char *code;
};

const FindingInfo &info(Finding f) noexcept;

// The envelope memory's size: samples of all envelope definitions together.
inline constexpr std::int64_t kEnvelopeTotal = 131072;

// What follows the overlap message where a window runs on over a trigger-wait
// group: the statement right before ov.wait_for_trigger() lasts `has`
// cycles and must last `need` (both in cycles of 4 ns).
std::string trigger_wait_detail(std::int64_t need, std::int64_t has);

// What follows the message of a size finding (ir_number after its limit,
// envelope_total): the size found and the limit, `limit` as the checker
// holds it (max_ir_number; the envelope memory's own for envelope_total).
std::string size_detail(Finding f, std::int64_t found, const std::string &limit);

// Follows the overlap message where the finding names an instruction of a
// trigger branch's polling header: the header (its clear, label, event load
// and first jump) issues in 5 cycles, 4 in a trigger-wait group, and cannot
// issue inside the window of the wait before it.
extern const char *const kTriggerHeaderHint;

}  // namespace velmora::checkers
