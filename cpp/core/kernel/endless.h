// The layout of the endless loop: what is laid out ahead of the loop label,
// and where the entry label goes, as arithmetic over list lengths.
#pragma once

#include <cstddef>

namespace velmora::kernel {

// The wait after the loop label when the waveform-memory play rule is on and
// the body plays nothing from waveform memory, in seconds (two cycles).
inline constexpr double kEndlessIdleWaitSeconds = 8e-9;

// How an endless loop is laid out.
struct EndlessPlan {
  // The first pass ahead of the label holds this many instructions of the
  // pre-loop copy (all of it without the rule).
  std::size_t pre_count = 0;
  // A jump from the end of the first pass into the loop body, to an entry
  // label inserted into the loop copy at `entry_at`.
  bool jump_in = false;
  std::size_t entry_at = 0;
  // The idle wait after the loop label.
  bool idle_wait = false;
};

// The plan, given whether the play rule is on, the length of the pre-loop
// copy, and the position of its first waveform-memory play (counted from 0;
// `found` false when there is none). `body_len` is the loop copy's length;
// an entry position beyond it is clamped to its end.
EndlessPlan plan_endless(bool has_play_rule, std::size_t pre_len, bool found, std::size_t first_play,
                         std::size_t body_len);

}  // namespace velmora::kernel
