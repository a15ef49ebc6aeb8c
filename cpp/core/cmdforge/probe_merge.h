// The probe delay merge as plain data: every run of consecutive probe
// delays of a probe queue becomes one delay, planned here; the module reads
// the delays' values and makes the records and the symbol map.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::cmdforge {

// One entry of a probe queue before merging: either a delay (its value in
// seconds) or any other record, which is kept as it is.
struct ProbeItem {
  bool is_delay;
  double delay;  // seconds; read only for delays
};

// One entry of the merged queue: the record at `index` of the input, or a
// new delay of `delay` seconds standing for the run that preceded it.
struct MergedItem {
  bool is_delay;
  std::size_t index;  // input position of a kept record
  double delay;       // sum of a run, for a new delay
};

// Every run of consecutive delays becomes one delay holding the run's sum
// (added in order, starting from 0), placed where the run was; a run that
// sums to zero leaves nothing, and a run with no record after it is dropped.
std::vector<MergedItem> merge_probe_delays(const std::vector<ProbeItem> &items);

}  // namespace velmora::cmdforge
