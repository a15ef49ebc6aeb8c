/*
 * Chooses one of three loop layouts from flags and list lengths alone.
 */
#include "core/kernel/endless.h"

#include <algorithm>

namespace velmora::kernel {

EndlessPlan plan_endless(bool has_play_rule, std::size_t pre_len, bool found, std::size_t first_play,
                         std::size_t body_len) {
  EndlessPlan p;
  if (!has_play_rule) {
    p.pre_count = pre_len;
    return p;
  }
  if (!found || first_play >= pre_len) {
    p.idle_wait = true;
    return p;
  }
  p.pre_count = first_play + 1;
  p.jump_in = true;
  // With first_play 2, pre_len 5 and body_len 2, pre_count is 3 and entry_at is clamped to 2.
  p.entry_at = std::min(p.pre_count, body_len);
  return p;
}

}  // namespace velmora::kernel
