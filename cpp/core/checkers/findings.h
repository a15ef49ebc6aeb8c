// Message, error class and code of every finding of the checkers.
#pragma once

#include "core/checkers/program.h"

namespace velmora::checkers {

enum class ErrorClass { timing, play, capture };

struct FindingInfo {
  const char *message;  // the ir_number message is followed by the limit
  ErrorClass error_class;
  const char *code;
};

const FindingInfo &info(Finding f) noexcept;

// Follows the overlap message where the finding names an instruction of a
// trigger branch's polling header: the header (its clear, label, event load
// and first jump) issues in 5 cycles, 4 in a trigger-wait group, and cannot
// issue inside the window of the wait before it.
extern const char *const kTriggerHeaderHint;

}  // namespace velmora::checkers
