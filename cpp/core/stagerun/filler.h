// The filler of a pass run held as C++ data: the no-operations, delays,
// waveform-memory waits, jumps and stops that the ordering rules add to a
// program. A run keeps each as a record until something outside the rules
// needs it as an object; the record says how to make it then, so that the
// made object is the one the rules' own factory call would have made.
#pragma once

#include <cstdint>

#include "core/rules/program.h"

namespace velmora::stagerun {

using rules::Ref;
using rules::kNone;

struct Filler {
  rules::Make what = rules::Make::nop;
  Ref line_of = kNone;       // the item whose line it takes (kNone: line 0)
  std::int64_t cycles = 0;   // a delay's width in cycles
  Ref link = kNone;          // a jump's target
  Ref made = kNone;          // the object made for it, once made
};

}  // namespace velmora::stagerun
