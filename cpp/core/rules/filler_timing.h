// The timing of the instructions the rules make: the width a delay of n
// cycles takes, and the wait a kernel's program starts with.
#pragma once

#include <cstdint>

#include "core/ir/timing_play_formulas.h"

namespace velmora::rules {

// Seconds per sequencer cycle (4 ns): a delay of n cycles has width n * this.
inline constexpr double kSecondsPerCycle = ir::timing_play::kCycle;
// The wait at the head of a program: 64 cycles, 256 ns.
inline constexpr std::int64_t kHeadWaitCycles = 64;
inline constexpr double kHeadWaitSeconds = 2.56e-7;
static_assert(kHeadWaitSeconds == static_cast<double>(kHeadWaitCycles) * kSecondsPerCycle);

// The width in seconds of a delay of `cycles` cycles.
inline double delay_width(std::int64_t cycles) { return static_cast<double>(cycles) * kSecondsPerCycle; }

}  // namespace velmora::rules
