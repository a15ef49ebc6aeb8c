// The drive/probe timeline split of one DA channel's list, as plain data:
// what each record becomes in the drive and probe queues, step by step in
// the order the steps are carried out, and where the queues have got to.
// The module carries the steps out on the records; the choreography is here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::cmdforge {

// How the split treats a record.
enum class SplitRole : std::uint8_t { capture, wait_trigger, other };

enum class SplitStep : std::uint8_t {
  resolve_frame,          // a record naming a frame takes that frame's number (frame_idx)
  resolve_envelope,       // a record naming an envelope takes that envelope's place (envelop_slice)
  probe_wait_trigger,     // a new probe wait-for-trigger record (fresh tag) to the probe queue
  open_segment,           // a new trigger segment: its capture count 0 and an empty width list
  drive_capture_silence,  // a silence as long as the capture, under the capture's tag, to the drive
                          // queue; the capture takes a fresh tag
  probe_record,           // the record itself to the probe queue
  tally_capture,          // the segment's count + 1, the capture's width appended
  drive_record,           // the record itself to the drive queue
  drive_delay_silence,    // only when the channel's drive delay is set: a silence of it (fresh tag)
  probe_channel_delay,    // only when the AD channel's delay is set: a probe delay of it
  probe_record_delay,     // a probe delay as long as the record's overhead
  enter_last,             // the last record of each queue entered in its symbol map
  enter_probe_last,       // the last probe record entered in the probe symbol map
  probe_jump_to_first,    // a probe jump (fresh tag) back to the first probe record
};

struct SplitSteps {
  SplitStep step[8];
  std::size_t count;
};

// The steps that open a channel's queues, those every record takes before
// its role is told (its references resolved, the frame first), those of one
// record of a role, and those that close the queues.
SplitSteps split_opening() noexcept;
SplitSteps split_references() noexcept;
SplitSteps split_steps(SplitRole role) noexcept;
SplitSteps split_closing() noexcept;

// True for the steps taken only when a delay is set.
bool split_step_conditional(SplitStep s) noexcept;

// Where the split has got to: the lengths of the two queues and the number
// of trigger segments. advance() accounts for a step carried out.
struct SplitCursor {
  std::size_t drive = 0, probe = 0, segments = 0;
  void advance(SplitStep s) noexcept;
};

}  // namespace velmora::cmdforge
