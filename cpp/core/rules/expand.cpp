// The timing rule's expansion: every instruction followed by the delay,
// no-operation or waveform-memory-wait filler that sits out its wait, each
// group owner replaced by a copy carrying its expanded group.
#include "core/rules/rules.h"

namespace velmora::rules {

namespace {
// An owner's filler takes the delay form above kOwnerDelayAbove cycles
// (followed by kOwnerDelayNops IRNop).
constexpr std::int64_t kOwnerDelayAbove = 5;
constexpr std::int64_t kOwnerDelayNops = 3;
static_assert(kOwnerDelayAbove == ir::filler(ir::Filler::delay).overhead +
                                      kOwnerDelayNops * ir::filler(ir::Filler::nop).wait_time,
              "the group owner's delay form (a delay kOwnerDelayAbove cycles short, then kOwnerDelayNops IRNop) "
              "must fill the whole wait: kOwnerDelayAbove = the delay's overhead + kOwnerDelayNops IRNop cycles "
              "(core/ir/filler_table.h)");

// An override replaces the built-in expansion entirely, so it must itself append the item as well
// as any filler. The reconstitution handler has no built-in form: without an override such an item
// adds nothing to `out`.
void dispatch(Host &h, Handler which, Ref item, List &out) {
  if (h.overridden(which)) {
    h.call_handler(which, item, out);
    return;
  }
  switch (which) {
    case Handler::preir: append_preir(h, item, out); break;
    case Handler::unfixir: append_unfixir(h, item, out); break;
    case Handler::overlapir: append_overlapir(h, item, out); break;
    case Handler::fixir: append_fixir(h, item, out); break;
    case Handler::reconstitutionir: break;
  }
}
}  // namespace

namespace {
constexpr const char *kNopFiller = "no-operation filler";
constexpr const char *kDelayFiller = "delay filler";
// n > 0, or a NaN (which no filler count can be: it is refused).
bool some(Cycles n) { return compare(n, Cycles::of(0)) >= 1; }
}  // namespace

// An envelope is emitted without filler whatever its counts say, and since its count is then never
// converted, a fractional one is not refused here.
void append_preir(Host &h, Ref item, List &out) {
  Cycles n = minus(h.count(item, Count::wait_time), h.count(item, Count::overhead));
  out.push_back(item);
  if (some(n) && !(h.bits(item) & kEnvelope)) h.make_nops(whole_count(h, item, kNopFiller, n), item, out);
}

void append_overlapir(Host &h, Ref item, List &out) {
  Cycles n = minus(h.count(item, Count::real_wait_time), h.count(item, Count::overhead));
  out.push_back(item);
  if (some(n)) h.make_nops(whole_count(h, item, kNopFiller, n), item, out);
}

void append_fixir(Host &h, Ref item, List &out) {
  Cycles n = minus(h.count(item, Count::real_wait_time), h.count(item, Count::overhead));
  out.push_back(item);
  if (h.bits(item) & kLoadDDR) {
    out.push_back(h.make(Make::wait_ddr, kNone));
    h.make_nops(3, kNone, out);
  } else if (at_least(n, Cycles::of(kFixDelayFrom))) {
    // The no-operations after it cover part of the wait, so the delay is made shorter than n; at n
    // == kFixDelayFrom its width is 0 cycles.
    out.push_back(h.make(Make::delay, item, whole_count(h, item, kDelayFiller, n) - kFixDelayFrom));
    h.make_nops(kFixDelayNops, item, out);
  } else if (some(n)) {
    h.make_nops(whole_count(h, item, kNopFiller, n), item, out);
  }
}

// The copy receives the expanded members, so the original owner keeps its unexpanded sub-list. The
// owner's own filler goes after the copy in `out`, outside the group, and is measured against
// irhead, not overhead.
void append_unfixir(Host &h, Ref item, List &out) {
  Cycles n = minus(h.count(item, Count::real_wait_time), h.count(item, Count::irhead));
  Ref copy = h.copy_owner(item);
  List sub, expanded;
  h.sub(item, sub);
  // The first matching bit wins, so a member with both kFix and kOverlap is expanded as fixed.
  // Results collect in `expanded`, in member order.
  for (Ref s : sub) {
    std::uint32_t b = h.bits(s);
    if (b & kPre) dispatch(h, Handler::preir, s, expanded);
    else if (b & kFix) dispatch(h, Handler::fixir, s, expanded);
    else if (b & kOverlap) dispatch(h, Handler::overlapir, s, expanded);
    else if (b & kReconstitution) dispatch(h, Handler::reconstitutionir, s, expanded);
  }
  h.new_sub(copy, expanded);
  out.push_back(copy);
  // The comparison is strict: n = 5 gives five no-operations, while n = 12 gives a delay of 7
  // cycles and three no-operations, the remaining 5 cycles being the delay's overhead and those
  // no-operations.
  if (greater(n, kOwnerDelayAbove)) {
    out.push_back(h.make(Make::delay, item, whole_count(h, item, kDelayFiller, n) - kOwnerDelayAbove));
    h.make_nops(kOwnerDelayNops, item, out);
  } else if (some(n)) {
    h.make_nops(whole_count(h, item, kNopFiller, n), item, out);
  }
}

// Here kUnfix is tested before kOverlap and kFix, so an owner that also carries one of those bits
// is still expanded as a group. Output is appended; `out` is not cleared.
void insert_ir(Host &h, const List &top, List &out) {
  for (Ref r : top) {
    std::uint32_t b = h.bits(r);
    if (b & kPre) dispatch(h, Handler::preir, r, out);
    else if (b & kUnfix) dispatch(h, Handler::unfixir, r, out);
    else if (b & kOverlap) dispatch(h, Handler::overlapir, r, out);
    else if (b & kFix) dispatch(h, Handler::fixir, r, out);
    else if (b & kReconstitution) dispatch(h, Handler::reconstitutionir, r, out);
  }
}

}  // namespace velmora::rules
