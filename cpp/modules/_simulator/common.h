// The header the IR reader (ir_access.*) includes: the module's binding
// basics and the sequencer's roles, under the names that reader uses.
#pragma once

#include "binding.h"
#include "core/simulator/walk.h"

namespace velmora::bind::simulator {

// Interned names, made once (the runtime's rt::key).
inline constexpr auto name = &rt::key;

}  // namespace velmora::bind::simulator
