#include "core/brisq/handoff.h"

namespace velmora::brisq {

// The hand-offs form a sequence of substitutions s_1 .. s_k applied to every
// jump in turn; their composition is built from the last one backwards:
// with g = s_k o ... o s_{p+1} known, g o s_p differs from g only at from_p,
// where it gives g(to_p).
std::vector<std::uint32_t> final_targets(const std::vector<Handoff> &handoffs, std::size_t n_ids) {
  std::vector<std::uint32_t> g(n_ids);
  for (std::size_t v = 0; v < n_ids; ++v) g[v] = static_cast<std::uint32_t>(v);
  for (auto it = handoffs.rbegin(); it != handoffs.rend(); ++it) {
    if (it->from >= n_ids || it->to >= n_ids) continue;
    g[it->from] = g[it->to];
  }
  return g;
}

}  // namespace velmora::brisq
