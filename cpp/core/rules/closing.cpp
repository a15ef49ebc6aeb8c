// Closing rules: the wait before a program that drives the trigger
// generator, the program head with the jump back to it, and the stop.
#include <cstddef>
#include <stdexcept>

#include "core/rules/rules.h"

namespace velmora::rules {

Ref trig_witi_rule(Host &h, const List &in) {
  if (in.empty()) return kNone;
  for (Ref r : in)
    if (h.bits(r) & kTrigger) return h.make(Make::head_wait, kNone, 0, in.front());
  return kNone;
}

namespace {
std::int64_t add_cycles(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("cycle count out of range");
  return r;
}

constexpr const char *kFillerCycles = "closing filler";

// Delay and no-operation filler that the timing rule made (it carries no kernel).
bool is_filler(Host &h, Ref r) { return (h.bits(r) & (kNop | kDelay)) && h.field_is_none(r, Field::kernel); }

// Every jump label of `in` whose tag is the tag of `dropped` takes the tag of `kept`.
void pass_tag_on(Host &h, const List &in, Ref dropped, Ref kept) {
  const Ref gone = h.get(dropped, Field::tag);
  Ref tag = kNone;
  for (Ref r : in) {
    const std::uint32_t b = h.bits(r);
    if (!(b & kFake) || (b & kTimingPlaceholder) || !h.equal(h.get(r, Field::tag), gone)) continue;
    if (tag == kNone) tag = h.get(kept, Field::tag);
    h.set(r, Field::tag, tag);
  }
}

// The timing rule gives the last instruction of the program its whole wait,
// as filler right after it, before anything follows it. The jump back to the
// program head then follows that instruction, so its issue cycles must come
// out of that filler: otherwise the program runs one cycle long and the jump
// falls outside the last instruction's window. Appends `in` to `out` with the
// trailing filler of a fixed-time or overlapping instruction made `cut`
// cycles shorter in place: a delay of the filler at least `cut` cycles long
// loses them, else no-operations leave the filler's end (a label that named
// one of them names `jump` instead). No filler object is replaced, so every
// tag a label took stays in the program. Filler that cannot give up `cut`
// cycles is left as it is.
void append_with_closing_room(Host &h, const List &in, std::int64_t cut, Ref jump, List &out) {
  std::size_t start = in.size();
  while (start > 0 && is_filler(h, in[start - 1])) --start;
  const std::uint32_t owner = start > 0 ? h.bits(in[start - 1]) : 0;
  const bool fixed = (owner & kFix) && !(owner & kDelay) && !(owner & (kLoadDDR | kPre | kUnfix));
  // The waveform-memory wait's tail after a waveform-memory play is not
  // timed by a wait and is left as it is.
  const bool overlap = (owner & kOverlap) && !(owner & kWaitDDR) && !(owner & (kPre | kUnfix));
  std::size_t keep = in.size();
  if (start < in.size() && (fixed || overlap) && cut > 0) {
    Ref shortened = kNone;
    for (std::size_t p = in.size(); p-- > start && shortened == kNone;) {
      if (!(h.bits(in[p]) & kDelay)) continue;
      const std::int64_t w = whole_count(h, in[p], kFillerCycles, h.count(in[p], Count::wait_time));
      if (w < cut) continue;
      h.set_delay_cycles(in[p], w - cut);
      shortened = in[p];
    }
    if (shortened == kNone) {
      std::int64_t dropped = 0;
      while (keep > start && dropped < cut && (h.bits(in[keep - 1]) & kNop)) {
        --keep;
        dropped = add_cycles(dropped, whole_count(h, in[keep], kFillerCycles, h.count(in[keep], Count::wait_time)));
      }
      if (dropped != cut) keep = in.size();
    }
  }
  out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(keep));
  for (std::size_t p = keep; p < in.size(); ++p) pass_tag_on(h, in, in[p], jump);
}
}  // namespace

List add_jump_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size() + 7);
  Ref head = h.make(Make::nop, kNone);
  out.push_back(head);
  h.make_nops(2, kNone, out);
  Ref jump = h.make(Make::jump, kNone, 0, head);
  append_with_closing_room(h, in, whole_count(h, jump, kFillerCycles, h.count(jump, Count::overhead)), jump, out);
  out.push_back(jump);
  h.make_nops(3, kNone, out);
  return out;
}

List auto_stop_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size() + 4);
  out.insert(out.end(), in.begin(), in.end());
  out.push_back(h.make(Make::stop, kNone));
  h.make_nops(3, kNone, out);
  return out;
}

}  // namespace velmora::rules
