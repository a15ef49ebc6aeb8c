// Label tags and the staggered wait times of trigger runs.
#include "core/rules/rules.h"

namespace velmora::rules {

void retag_rule(Host &h, const List &in) {
  const std::size_t n = in.size();
  // next_real[p]: the first position at or after p that is no label (n: none).
  std::vector<std::size_t> next_real(n + 1, n);
  std::vector<std::uint32_t> bits(n);
  for (std::size_t p = 0; p < n; ++p) bits[p] = h.bits(in[p]);
  for (std::size_t p = n; p-- > 0;) next_real[p] = (bits[p] & kFake) ? next_real[p + 1] : p;
  for (std::size_t p = 0; p < n; ++p) {
    if (bits[p] & kUnfix) h.order_sub(in[p], SubArgs{});
    if ((bits[p] & kFake) && !(bits[p] & kTimingPlaceholder) && next_real[p] < n)
      h.set(in[p], Field::tag, h.get(in[next_real[p]], Field::tag));
  }
}

void half_pre_timing_rule(Host &h, const List &in) {
  bool open = false;
  std::size_t start = 0;
  for (std::size_t p = 0; p < in.size(); ++p) {
    std::uint32_t b = h.bits(in[p]);
    if (b & kUnfix) {
      h.order_sub(in[p], SubArgs{});
    } else if (b & kHalfPre) {
      if (!open) {
        open = true;
        start = p;
      }
    } else if (open) {
      for (std::size_t i = start; i < p; ++i) {
        auto k = static_cast<std::int64_t>(p - i);
        // An instruction whose wait_time cannot be set keeps its value.
        h.stagger_wait_time(in[i], times(k, h.half_pre_step()));
      }
      open = false;
    }
  }
}

}  // namespace velmora::rules
