// Value limits of single instructions: envelope peak and total length, frame
// frequency, play amplitude and length, capture width.
#include <limits>

#include "core/checkers/checks.h"
#include "core/checkers/findings.h"

namespace velmora::checkers {

namespace {
constexpr std::int64_t kMinPlayCycles = 2;

// Each top-level item, then the items of its group when it owns one, with
// `fn(list, pos)` for every item that `pick` selects. With `exclusive`, a
// selected top-level item's group is not looked into.
template <class Pick, class Fn>
void walk_two_levels(const Program &prog, Pick pick, Fn fn, bool exclusive = false) {
  const ListView top = prog.top_view();
  for (std::size_t p = 0; p < top.size(); ++p) {
    bool picked = pick(top.items[p]);
    if (picked) fn(top, p);
    if (top.items[p].in(kUnfix) && !(picked && exclusive)) {
      const ListView g = prog.group(p);
      for (std::size_t q = 0; q < g.size(); ++q)
        if (pick(g.items[q])) fn(g, q);
    }
  }
}
}  // namespace

std::int64_t check_envelope(Host &host, const ListView &list, std::size_t index) {
  Host::Envelope e = host.envelope(list, index);
  if (e.peak_over) host.report(Finding::envelope_peak, list, index);
  return e.length;
}

void check_envelopes(Host &host, const Program &prog, std::vector<std::size_t> &kept) {
  const ListView top = prog.top_view();
  std::int64_t total = 0;
  for (std::size_t p = 0; p < top.size(); ++p) {
    if (!top.items[p].is(kEnvelope)) {
      kept.push_back(p);
      continue;
    }
    std::int64_t n = check_envelope(host, top, p);
    // Lengths are never negative; only the comparison with the limit
    // matters, so the sum saturates instead of overflowing.
    if (n > 0) total = total > std::numeric_limits<std::int64_t>::max() - n ? std::numeric_limits<std::int64_t>::max() : total + n;
  }
  if (total > kEnvelopeTotal) host.report_size(Finding::envelope_total, top, 1, total);
}

void check_frame_freqs(Host &host, const Program &prog) {
  walk_two_levels(prog, [](const Item &it) { return it.is(kFrame); },
                  [&](const ListView &l, std::size_t p) {
                    if (host.frame_freq_over(l, p)) host.report(Finding::frame_freq, l, p);
                  });
}

void check_ply(Host &host, const ListView &list, std::size_t index) {
  if (host.play_amp_over(list, index)) host.report(Finding::play_amp, list, index);
  Num len = host.sub(host.wait_time(list, index), host.overhead(list, index));
  if (host.trunc_less(len, kMinPlayCycles)) host.report(Finding::play_length, list, index);
}

void check_plays(Host &host, const Program &prog) {
  walk_two_levels(prog, [](const Item &it) { return it.is(kPlayImm); },
                  [&](const ListView &l, std::size_t p) { check_ply(host, l, p); }, true);
}

void check_captures(Host &host, const Program &prog) {
  walk_two_levels(prog, [](const Item &it) { return it.is(kCapture); },
                  [&](const ListView &l, std::size_t p) {
                    if (host.capture_misaligned(l, p)) host.report(Finding::capture_width, l, p);
                  });
}

}  // namespace velmora::checkers
