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

}  // namespace velmora::checkers
