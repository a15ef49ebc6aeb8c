// The drive/probe timeline split as plain data (split.h).
#include "split.h"

namespace velmora::cmdforge {

SplitSteps split_opening() noexcept {
  return {{SplitStep::probe_wait_trigger, SplitStep::enter_probe_last, SplitStep::open_segment}, 3};
}

SplitSteps split_references() noexcept {
  return {{SplitStep::resolve_frame, SplitStep::resolve_envelope}, 2};
}

SplitSteps split_steps(SplitRole role) noexcept {
  switch (role) {
    case SplitRole::capture:
      // the capture moves to the probe queue and leaves a silence as long as itself
      return {{SplitStep::drive_capture_silence, SplitStep::probe_record, SplitStep::tally_capture,
               SplitStep::enter_last},
              4};
    case SplitRole::wait_trigger:
      // both queues wait for the trigger, then the channels' delays
      return {{SplitStep::open_segment, SplitStep::drive_record, SplitStep::probe_wait_trigger,
               SplitStep::enter_last, SplitStep::drive_delay_silence, SplitStep::probe_channel_delay,
               SplitStep::enter_last},
              7};
    case SplitRole::other:
      break;
  }
  // a drive record: the probe side waits as long as it lasts
  return {{SplitStep::drive_record, SplitStep::probe_record_delay, SplitStep::enter_last}, 3};
}

SplitSteps split_closing() noexcept {
  return {{SplitStep::probe_jump_to_first, SplitStep::enter_probe_last}, 2};
}

bool split_step_conditional(SplitStep s) noexcept {
  return s == SplitStep::drive_delay_silence || s == SplitStep::probe_channel_delay;
}

void SplitCursor::advance(SplitStep s) noexcept {
  switch (s) {
    case SplitStep::drive_capture_silence:
    case SplitStep::drive_record:
    case SplitStep::drive_delay_silence:
      ++drive;
      break;
    case SplitStep::probe_wait_trigger:
    case SplitStep::probe_record:
    case SplitStep::probe_channel_delay:
    case SplitStep::probe_record_delay:
    case SplitStep::probe_jump_to_first:
      ++probe;
      break;
    case SplitStep::open_segment:
      ++segments;
      break;
    case SplitStep::resolve_frame:
    case SplitStep::resolve_envelope:
    case SplitStep::tally_capture:
    case SplitStep::enter_last:
    case SplitStep::enter_probe_last:
      break;
  }
}

}  // namespace velmora::cmdforge
