// The drive/probe timeline split of the command-queue route as plain data:
// the queues a channel's list becomes, entry by entry, and where the
// symbol maps are entered, for lists of every role with and without the
// channels' delays.
#include <string>
#include <vector>

#include "check.h"
#include "core/cmdforge/split.h"

using namespace velmora::cmdforge;

namespace {

// The two queues as letters, the segments and the symbol entries, from
// carrying out every step on a list of roles (c capture, t wait for
// trigger, o any other record) as the module does.
struct Layout {
  std::string drive;    // R record, S capture's silence, D drive delay
  std::string probe;    // W wait, C capture, d AD delay, o overhead delay, J jump
  std::string entered;       // "drive:probe" positions at each symbol entry
  std::size_t segments = 0;
  std::string resolved;  // f frame, e envelope: the references resolved, in order
};

Layout lay_out(const std::string &roles, bool drive_delay, bool probe_delay) {
  Layout out;
  SplitCursor cur;
  auto run = [&](const SplitSteps &steps, char rec) {
    for (std::size_t k = 0; k < steps.count; ++k) {
      const SplitStep s = steps.step[k];
      if (s == SplitStep::drive_delay_silence && !drive_delay) continue;
      if (s == SplitStep::probe_channel_delay && !probe_delay) continue;
      switch (s) {
        case SplitStep::probe_wait_trigger: out.probe += 'W'; break;
        case SplitStep::drive_capture_silence: out.drive += 'S'; break;
        case SplitStep::probe_record: out.probe += rec == 'c' ? 'C' : '?'; break;
        case SplitStep::drive_record: out.drive += 'R'; break;
        case SplitStep::drive_delay_silence: out.drive += 'D'; break;
        case SplitStep::probe_channel_delay: out.probe += 'd'; break;
        case SplitStep::probe_record_delay: out.probe += 'o'; break;
        case SplitStep::probe_jump_to_first: out.probe += 'J'; break;
        case SplitStep::enter_last:
          out.entered += std::to_string(cur.drive) + ":" + std::to_string(cur.probe) + " ";
          break;
        case SplitStep::enter_probe_last: out.entered += "-:" + std::to_string(cur.probe) + " "; break;
        case SplitStep::resolve_frame: out.resolved += 'f'; break;
        case SplitStep::resolve_envelope: out.resolved += 'e'; break;
        case SplitStep::open_segment:
        case SplitStep::tally_capture: break;
      }
      cur.advance(s);
    }
  };
  run(split_opening(), ' ');
  for (char r : roles) {
    run(split_references(), r);
    run(split_steps(r == 'c' ? SplitRole::capture : r == 't' ? SplitRole::wait_trigger : SplitRole::other), r);
  }
  run(split_closing(), ' ');
  CHECK_EQ(cur.drive, out.drive.size());
  CHECK_EQ(cur.probe, out.probe.size());
  out.segments = cur.segments;
  return out;
}

}  // namespace

CORE_TEST("cmdforge.split_layouts") {
  struct Row {
    const char *roles;
    bool drive_delay, probe_delay;
    const char *drive, *probe, *entered;
    std::size_t segments;
  };
  const Row rows[] = {
      {"", false, false, "", "WJ", "-:1 -:2 ", 1},
      {"o", false, false, "R", "WoJ", "-:1 1:2 -:3 ", 1},
      {"c", false, false, "S", "WCJ", "-:1 1:2 -:3 ", 1},
      {"oco", false, false, "RSR", "WoCoJ", "-:1 1:2 2:3 3:4 -:5 ", 1},
      {"tc", false, false, "RS", "WWCJ", "-:1 1:2 1:2 2:3 -:4 ", 2},
      {"tc", true, false, "RDS", "WWCJ", "-:1 1:2 2:2 3:3 -:4 ", 2},
      {"tc", false, true, "RS", "WWdCJ", "-:1 1:2 1:3 2:4 -:5 ", 2},
      {"otto", true, true, "RRDRDR", "WoWdWdoJ", "-:1 1:2 2:3 3:4 4:5 5:6 6:7 -:8 ", 3},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(std::string("roles ") + row.roles + (row.drive_delay ? " +drive delay" : "") +
                (row.probe_delay ? " +AD delay" : ""));
    const Layout got = lay_out(row.roles, row.drive_delay, row.probe_delay);
    CHECK_EQ(got.drive, std::string(row.drive));
    CHECK_EQ(got.probe, std::string(row.probe));
    CHECK_EQ(got.entered, std::string(row.entered));
    CHECK_EQ(got.segments, row.segments);
    std::string resolved;
    for (std::size_t k = 0; k < std::string(row.roles).size(); ++k) resolved += "fe";
    CHECK_EQ(got.resolved, resolved);
  }
}

CORE_TEST("cmdforge.split_conditional_steps") {
  CHECK(split_step_conditional(SplitStep::drive_delay_silence));
  CHECK(split_step_conditional(SplitStep::probe_channel_delay));
  CHECK(!split_step_conditional(SplitStep::probe_record_delay));
  CHECK(!split_step_conditional(SplitStep::drive_record));
}
