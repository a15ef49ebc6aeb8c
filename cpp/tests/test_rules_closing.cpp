// The closing rules over a fake host: the head wait of a program that drives
// the trigger generator, the program head with the jump back to it (whose
// issue cycles come out of the filler that ends the program), and the stop.
#include "check.h"
#include "core/rules/rules.h"
#include "fake_rules_host.h"

using namespace velmora::coretest;

namespace {
// A program [x, filler...]: x of the given bits, filler made as the timing rule makes it.
struct Program {
  FakeRulesHost h;
  Ref x;
  List in;
  Program(std::uint32_t x_bits, const std::vector<std::int64_t> &filler, std::int64_t nop_wait = 1) {
    h.nop_wait = Cycles::of(nop_wait);
    x = h.ins("x", x_bits, 20, 1);
    in.push_back(x);
    for (std::int64_t f : filler) in.push_back(f < 0 ? h.make(Make::nop, x) : h.make(Make::delay, x, f));
  }
};
const std::vector<std::string> kHead = {"nop", "nop", "nop"};
const std::vector<std::string> kTail = {"jump", "nop", "nop", "nop"};
std::vector<std::string> framed(std::vector<std::string> body) {
  std::vector<std::string> out = kHead;
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), kTail.begin(), kTail.end());
  return out;
}
}  // namespace

CORE_TEST("rules.closing_takes_the_jump_cycles_out_of_the_last_filler") {
  // filler after x: a delay of n cycles (n >= 0) or an IRNop (-1); the jump
  // costs `cut` cycles. Expected: the body kept, and the delay's new width.
  struct Row {
    std::uint32_t bits;
    std::vector<std::int64_t> filler;
    std::int64_t cut;
    std::vector<std::string> body;
    std::int64_t delay_after;  // -1: no delay to look at
    std::int64_t nop_wait = 1;
  };
  const Row rows[] = {
      {kFix, {10, -1, -1, -1, -1}, 1, {"x", "delay", "nop", "nop", "nop", "nop"}, 9},
      {kFix, {0, -1, -1, -1, -1}, 1, {"x", "delay", "nop", "nop", "nop"}, 0},    // an IRNop gives the cycle
      {kFix, {-1, -1, -1}, 2, {"x", "nop"}, -1},
      {kOverlap, {-1, -1}, 1, {"x", "nop"}, -1},
      {kFix, {-1}, 2, {"x", "nop"}, -1},                                       // cannot give 2: left as it is
      {kPre, {-1, -1}, 1, {"x", "nop", "nop"}, -1},                            // not timed by a wait
      {kFix | kLoadDDR, {-1, -1}, 1, {"x", "nop", "nop"}, -1},
      {kFix, {}, 1, {"x"}, -1},
      {kFix, {5, -1}, 0, {"x", "delay", "nop"}, 5},
      {kFix, {-1, -1}, 1, {"x", "nop", "nop"}, -1, 2},  // an IRNop of 2 cycles cannot give exactly 1
      {kFix, {-1, -1}, 2, {"x", "nop"}, -1, 2},
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    Program p(row.bits, row.filler, row.nop_wait);
    p.h.jump_overhead = Cycles::of(row.cut);
    const List out = add_jump_rule(p.h, p.in);
    CHECK_EQ(p.h.names(out), framed(row.body));
    if (row.delay_after >= 0) CHECK_EQ(p.h[p.in.at(1)].cycles, row.delay_after);
    const Ref jump = out.at(out.size() - 4);
    CHECK_EQ(p.h[jump].link, out.front());  // the jump goes back to the head
  }
}

CORE_TEST("rules.closing_hands_a_dropped_fillers_label_to_the_jump") {
  Program p(kFix, {-1, -1});
  const Ref dropped = p.in.back();
  const Ref label = p.h.ins("label", kFake, 0);
  p.h[label].tag = p.h.value(p.h[p.h[dropped].tag].name);  // an equal tag, another object
  const Ref other = p.h.ins("other", kFake, 0);
  p.h[other].tag = p.h.value("elsewhere");
  p.in.insert(p.in.begin(), {label, other});
  const List out = add_jump_rule(p.h, p.in);
  const Ref jump = out.at(out.size() - 4);
  CHECK_EQ(p.h.names(out), framed({"label", "other", "x", "nop"}));
  CHECK_EQ(p.h[label].tag, p.h[jump].tag);
  CHECK_EQ(p.h[p.h[other].tag].name, std::string("elsewhere"));
}

CORE_TEST("rules.closing_refuses_a_filler_width_that_is_not_whole") {
  Program p(kFix, {4});
  p.h[p.in.at(1)].wait_time = Cycles::of_float(4.5);
  std::string what;
  try {
    add_jump_rule(p.h, p.in);
  } catch (const Refused &r) {
    what = r.what;
  }
  CHECK_EQ(what, std::string("closing filler"));
}

CORE_TEST("rules.closing_head_wait_only_for_a_program_that_triggers") {
  FakeRulesHost h;
  const Ref a = h.ins("a", kFix, 4), t = h.ins("t", std::uint32_t{kFix} | kTrigger, 4);
  CHECK_EQ(trig_witi_rule(h, {}), kNone);
  CHECK_EQ(trig_witi_rule(h, {a}), kNone);
  const Ref head = trig_witi_rule(h, {a, t});
  CHECK(head != kNone);
  CHECK(h[head].made == Make::head_wait);
  CHECK_EQ(h[head].link, a);  // it takes the kernel of the first instruction
}

CORE_TEST("rules.closing_stop_ends_the_program") {
  FakeRulesHost h;
  const Ref a = h.ins("a", kFix, 4);
  CHECK_EQ(h.names(auto_stop_rule(h, {a})), (std::vector<std::string>{"a", "stop", "nop", "nop", "nop"}));
  CHECK_EQ(h.names(auto_stop_rule(h, {})), (std::vector<std::string>{"stop", "nop", "nop", "nop"}));
}
