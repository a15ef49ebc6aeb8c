// The probe delay merge as plain data (probe_merge.h).
#include "core/cmdforge/probe_merge.h"

namespace velmora::cmdforge {

std::vector<MergedItem> merge_probe_delays(const std::vector<ProbeItem> &items) {
  std::vector<MergedItem> out;
  out.reserve(items.size());
  double run = 0.0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ProbeItem &it = items[i];
    if (it.is_delay) {
      run = run + it.delay;
      continue;
    }
    if (run != 0.0) out.push_back({true, 0, run});  // NaN is not zero: kept
    out.push_back({false, i, 0.0});
    run = 0.0;
  }
  return out;
}

}  // namespace velmora::cmdforge
