// The probe delay merge of the command-queue route as plain data: runs of
// delays summed in order into one delay in the run's place, zero sums and
// trailing runs left out, every other record kept.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "check.h"
#include "core/cmdforge/probe_merge.h"

using namespace velmora::cmdforge;

namespace {

// "R" a kept record (its input position), "D(x)" a new delay.
std::string merged_text(const std::vector<MergedItem> &plan) {
  std::string out;
  for (const MergedItem &m : plan) {
    if (m.is_delay) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "D(%.17g) ", m.delay);
      out += buf;
    } else {
      out += 'R';
      out += std::to_string(m.index);
      out += ' ';
    }
  }
  return out;
}

ProbeItem rec() { return {false, 0.0}; }
ProbeItem delay(double d) { return {true, d}; }

}  // namespace

CORE_TEST("cmdforge.probe_merge_plans") {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char *what;
    std::vector<ProbeItem> items;
    const char *plan;
  };
  const Row rows[] = {
      {"empty", {}, ""},
      {"records only", {rec(), rec()}, "R0 R1 "},
      {"a run between records",
       {rec(), delay(0.0), delay(8e-9), rec(), delay(0.0), rec()},
       "R0 D(8.0000000000000005e-09) R3 R5 "},
      {"sum in order from 0", {delay(1e-8), delay(1e-8), delay(1e-8), rec()}, "D(3.0000000000000004e-08) R3 "},
      {"a zero sum leaves nothing", {delay(2e-7), delay(-2e-7), rec()}, "R2 "},
      {"a trailing run is dropped", {rec(), delay(5e-9)}, "R0 "},
      {"NaN is kept", {delay(nan), rec()}, "D(nan) R1 "},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.what);
    CHECK_EQ(merged_text(merge_probe_delays(row.items)), std::string(row.plan));
  }
}
