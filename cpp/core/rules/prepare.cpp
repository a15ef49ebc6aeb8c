// Preparation rules: envelope layout, pre-issued instructions first, the
// kernel for instructions without one, zero waits out, trigger-wait times.
#include <stdexcept>

#include "core/rules/rules.h"

namespace velmora::rules {

// refuse_count does not return, so n is passed on only after `whole` has set it. The sign is not
// checked: a negative whole count goes through.
std::int64_t whole_count(Host &h, Ref item, const char *what, Cycles v) {
  std::int64_t n = 0;
  if (!whole(v, n)) h.refuse_count(item, what, v);
  return n;
}

namespace {
std::int64_t add_checked(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("envelope memory address out of range");
  return r;
}

// The first block boundary at or after `addr` (addr >= 0).
std::int64_t block_start(std::int64_t addr) {
  // An address already on a boundary is kept; kEnvelopeBlock + 1 moves up to 2 * kEnvelopeBlock.
  std::int64_t rest = addr % kEnvelopeBlock;
  return rest == 0 ? addr : add_checked(addr, kEnvelopeBlock - rest);
}
}  // namespace

// Addresses follow list order, each slice starting on a block boundary at or after the previous
// stop. Envelopes move to the front, and both parts keep their relative order.
List envelope_rule(Host &h, const List &in) {
  List envelopes, others;
  std::int64_t addr = 0;
  for (Ref r : in) {
    if (h.bits(r) & kEnvelope) {
      std::int64_t n = h.length(r);
      std::int64_t start = block_start(addr);
      std::int64_t stop = add_checked(start, n);
      h.set_envelope_slice(r, start, stop);
      addr = stop;
      envelopes.push_back(r);
    } else {
      others.push_back(r);
    }
  }
  envelopes.insert(envelopes.end(), others.begin(), others.end());
  return envelopes;
}

List preconfig_rule(Host &h, const List &in) {
  List pre, rest;
  for (Ref r : in) (h.bits(r) & kPre ? pre : rest).push_back(r);
  pre.insert(pre.end(), rest.begin(), rest.end());
  return pre;
}

// A kernel already set is kept. A group owner is not given one itself; its sub-list is handed to
// the rule through order_sub.
void kernel_rule(Host &h, const List &in, Ref kernel) {
  for (Ref r : in) {
    if (h.bits(r) & kUnfix) {
      h.order_sub(r, SubArgs{});
    } else if (h.field_is_none(r, Field::kernel)) {
      h.set(r, Field::kernel, kernel);
    }
  }
}

List witi_rule(Host &h, const List &in) {
  List out;
  out.reserve(in.size());
  for (Ref r : in) {
    // Both tests are needed: other instructions with a zero wait_time stay in the list.
    if ((h.bits(r) & kWait) && h.wait_is_zero(r)) continue;
    out.push_back(r);
  }
  return out;
}

void wtg_align(Host &h, const List &in, Ref align) {
  for (Ref r : in)
    if (h.bits(r) & kWaitTrig) h.set_wait_time_value(r, align);
}

}  // namespace velmora::rules
