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

// Delay and no-operation filler that the timing rule made (it carries no kernel).
bool is_filler(Host &h, Ref r) { return (h.bits(r) & (kNop | kDelay)) && h.is_none(h.get(r, Field::kernel)); }

// The timing rule gives the last instruction of the program its whole wait,
// as filler right after it, before anything follows it. The jump back to the
// program head then follows that instruction, so its issue cycles must come
// out of that filler: otherwise the program runs one cycle long and the jump
// falls outside the last instruction's window. Appends `in` to `out` with the
// trailing filler of a fixed-time or overlapping instruction made `cut`
// cycles shorter, in the form the timing rule gives such filler. Filler too
// short to give up `cut` cycles is left as it is.
void append_with_closing_room(Host &h, const List &in, std::int64_t cut, List &out) {
  std::size_t start = in.size();
  std::int64_t cycles = 0;
  while (start > 0 && is_filler(h, in[start - 1])) {
    Ref f = in[--start];
    cycles = add_cycles(cycles, h.count(f, Count::wait_time));
    if (h.bits(f) & kDelay) cycles = add_cycles(cycles, h.count(f, Count::overhead));
  }
  const std::uint32_t owner = start > 0 ? h.bits(in[start - 1]) : 0;
  const bool fixed = (owner & kFix) && !(owner & kDelay) && !(owner & (kLoadDDR | kPre | kUnfix));
  // The waveform-memory wait's tail after a waveform-memory play is not
  // timed by a wait and is left as it is.
  const bool overlap = (owner & kOverlap) && !(owner & kWaitDDR) && !(owner & (kPre | kUnfix));
  if (start == in.size() || !(fixed || overlap) || cut <= 0 || cycles < cut) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
  const Ref last = in[start - 1];
  const std::int64_t n = cycles - cut;
  if (fixed && n >= kFixDelayFrom) {
    out.push_back(h.make(Make::delay, last, n - kFixDelayFrom));
    h.make_nops(kFixDelayNops, last, out);
  } else {
    h.make_nops(n, last, out);
  }
}
}  // namespace

List add_jump_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size() + 7);
  Ref head = h.make(Make::nop, kNone);
  out.push_back(head);
  h.make_nops(2, kNone, out);
  Ref jump = h.make(Make::jump, kNone, 0, head);
  append_with_closing_room(h, in, h.count(jump, Count::overhead), out);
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
