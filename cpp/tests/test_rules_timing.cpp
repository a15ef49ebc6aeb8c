// The timing rule's engines over a fake host: the order of overlapping
// instructions, the real wait times, the expansion into filler, and the
// cycle arithmetic they compute with.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "check.h"
#include "core/rules/rules.h"
#include "fake_rules_host.h"

using namespace velmora::coretest;

namespace {
std::vector<std::int64_t> real_waits(FakeRulesHost &h, const List &l) {
  std::vector<std::int64_t> out;
  for (Ref r : l) out.push_back(h[r].real_wait_time.i);
  return out;
}
}  // namespace

CORE_TEST("rules.timing_orders_groups_and_sets_real_wait_times") {
  FakeRulesHost h;
  Ref P = h.ins("P", kPre, 1), A = h.ins("A", kFix, 10, 2), B = h.ins("B", kOverlap, 4), U = h.ins("U", kUnfix, 11);
  Ref C = h.ins("C", kOverlap, 3), D = h.ins("D", kOverlap, 8), E = h.ins("E", kFix, 5, 2);
  h[U].sub = {C, D, E};
  const List top = {P, A, B, U};
  order_overlap(h, top);
  real_wait_times(h, top);
  CHECK_EQ(h.names(h[U].sub), (std::vector<std::string>{"D", "C", "E"}));
  CHECK_EQ(real_waits(h, {P, A, B, U, C, D, E}), (std::vector<std::int64_t>{-1, 6, 0, 3, 1, 5, 5}));
}

CORE_TEST("rules.timing_sorts_overlap_runs_as_a_selection_sort") {
  // Decreasing wait_time; among equal maxima the last one moves forward; a
  // run still open at the end of the list is not sorted.
  struct Row {
    std::vector<std::int64_t> waits;  // 0: a fixed-time instruction closing the run
    std::vector<std::string> sorted;
    bool moved;
  };
  const Row rows[] = {
      {{3, 3, 3, 0}, {"o2", "o0", "o1", "f3"}, true},
      {{3, 8, 3, 5, 0, 1, 9}, {"o1", "o3", "o0", "o2", "f4", "o5", "o6"}, true},
      {{9, 5, 1, 0}, {"o0", "o1", "o2", "f3"}, false},
      {{4, 0, 7}, {"o0", "f1", "o2"}, false},  // runs of one are left alone
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    FakeRulesHost h;
    List items;
    for (std::size_t i = 0; i < row.waits.size(); ++i) {
      const bool fix = row.waits[i] == 0;
      items.push_back(h.ins(std::string(fix ? "f" : "o").append(std::to_string(i)), fix ? kFix : kOverlap, row.waits[i]));
    }
    CHECK_EQ(sort_runs(h, items), row.moved);
    CHECK_EQ(h.names(items), row.sorted);
  }
}

CORE_TEST("rules.timing_keeps_labels_and_loops_in_place_only_in_a_run_with_a_loop") {
  // A run without a loop instruction is sorted as a whole, its labels with it;
  // in a run with one, labels and loops stay and the stretches between them
  // are sorted each by itself.
  struct Row {
    bool loop;
    std::vector<std::string> sorted;
  };
  const Row rows[] = {
      {false, {"o8", "o5", "label", "o3", "o1", "f"}},
      {true, {"o8", "o3", "label", "o5", "o1", "loop", "f"}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.loop ? "with a loop" : "without a loop");
    FakeRulesHost h;
    List items = {h.ins("o3", kOverlap, 3), h.ins("o8", kOverlap, 8), h.ins("label", kOverlap | kFake, 4),
                  h.ins("o1", kOverlap, 1), h.ins("o5", kOverlap, 5)};
    if (row.loop) items.push_back(h.ins("loop", kOverlap | kJumpImm | kLoop, 8, 1));
    items.push_back(h.ins("f", kFix, 2));
    CHECK(sort_runs(h, items));
    CHECK_EQ(h.names(items), row.sorted);
  }
}

CORE_TEST("rules.timing_covers_a_run_with_a_loop_until_its_last_wait") {
  // (bits of the two overlap instructions after a 20-cycle wait) -> what they cover
  struct Row {
    std::uint32_t first, second;
    std::int64_t covered;
  };
  const Row rows[] = {
      {kOverlap, kOverlap, 1},                             // the next wait alone
      {kOverlap, kOverlap | kJumpImm | kLoop, 1 + 9},     // issued after 1, waits 9
      {kOverlap | kJumpImm | kLoop, kOverlap, 1 + 9},
      {kOverlap | kFake, kOverlap, 1},                     // a label is no loop
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    FakeRulesHost h;
    const Ref a = h.ins("a", kFix, 20), b = h.ins("b", row.first, 1, 1), c = h.ins("c", row.second, 9, 1);
    const List items = {a, b, c};
    order_process(h, items);
    CHECK_EQ(h[a].real_wait_time.i, 20 - row.covered);
    h[a].real_wait_time = Cycles::of(0);
    real_wait_of_pair(h, items, 1);
    CHECK_EQ(h[a].real_wait_time.i, 20 - row.covered);
    Ref U = h.ins("U", kUnfix, 30);
    h[U].sub = {b, c};
    real_wait_times(h, {U});
    CHECK_EQ(h[U].real_wait_time.i, 30 - row.covered);
  }
}

CORE_TEST("rules.timing_writes_a_group_back_only_when_it_moved") {
  FakeRulesHost h;
  Ref U = h.ins("U", kUnfix, 20), V = h.ins("V", kUnfix, 20);
  h[U].sub = {h.ins("a", kOverlap, 9), h.ins("b", kOverlap, 1), h.ins("f", kFix, 1)};
  h[V].sub = {h.ins("c", kOverlap, 1), h.ins("d", kOverlap, 9), h.ins("g", kFix, 1)};
  order_overlap(h, {U, V, h.ins("top", kOverlap, 1)});
  CHECK_EQ(h.fills, 1);
  CHECK_EQ(h.names(h[U].sub), (std::vector<std::string>{"a", "b", "f"}));
  CHECK_EQ(h.names(h[V].sub), (std::vector<std::string>{"d", "c", "g"}));
}

CORE_TEST("rules.timing_real_wait_time_edge_cases") {
  // (category, wait_time, overhead) per instruction -> real_wait_time of each
  // (0 where the rule leaves it).
  struct In {
    std::uint32_t cat;
    std::int64_t wait, over;
  };
  struct Row {
    std::vector<In> items;
    std::vector<std::int64_t> real;
  };
  const Row rows[] = {
      {{}, {}},
      {{{kPre, 4, 1}}, {4}},
      {{{kFix, 4, 1}, {kPre, 9, 2}}, {0, 0}},
      {{{kFix, 4, 1}, {kFix, 9, 2}}, {2, 9}},
      {{{kFix, 2, 0}, {kOverlap, 5, 0}}, {-3, 5}},
      {{{kFix, 7, 0}, {kUnfix, 5, 3}, {kFix, 6, 1}}, {0, 4, 6}},
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    FakeRulesHost h;
    List items;
    for (const In &in : row.items) items.push_back(h.ins("x", in.cat, in.wait, in.over));
    real_wait_times(h, items);
    CHECK_EQ(real_waits(h, items), row.real);
  }
}

CORE_TEST("rules.timing_gives_room_where_a_cut_filler_would_overrun_a_window") {
  // A fixed instruction F (25, overhead 0), then two overlapping ones of wait
  // 1 and overhead 1, then a fixed G (5, overhead 1): each overlapping one
  // needs its overhead plus what follows it, so F leaves 3 cycles, not 1.
  // Left as the plain arithmetic has it: no fixed instruction before the
  // stretch, a delay before it, a window too short for the room, a trigger
  // instruction in the stretch, a waveform-memory play in the program.
  struct Row {
    std::uint32_t before, member;  // 0: no instruction before the stretch
    std::int64_t window;
    bool ddr;
    std::vector<std::int64_t> real;  // F (when there), the two members, G
  };
  const Row rows[] = {
      {kFix, kOverlap, 25, false, {22, -1, 0, 5}},
      {0, kOverlap, 25, false, {0, 0, 5}},
      {kFix | kDelay, kOverlap, 25, false, {24, 0, 0, 5}},
      {kFix, kOverlap, 2, false, {1, 0, 0, 5}},
      {kFix, kOverlap, 3, false, {0, -1, 0, 5}},
      {kFix, kOverlap | kHalfPre, 25, false, {24, 0, 0, 5}},
      {kFix, kOverlap, 25, true, {24, 0, 0, 0}},  // G before a group: its real wait is left
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    FakeRulesHost h;
    List items;
    if (row.before) items.push_back(h.ins("F", row.before, row.window));
    items.push_back(h.ins("a", row.member, 1, 1));
    items.push_back(h.ins("b", kOverlap, 1, 1));
    items.push_back(h.ins("G", kFix, 5, 1));
    List program = items;
    if (row.ddr) {
      Ref U = h.ins("U", kUnfix, 20);
      h[U].sub = {h.ins("play", kFix | kLoadDDR, 8, 1)};
      program.push_back(U);
    }
    real_wait_times(h, program);
    CHECK_EQ(real_waits(h, items), row.real);
    order_process(h, items);  // the module function keeps the plain arithmetic
    if (row.before) CHECK_EQ(h[items[0]].real_wait_time.i, row.window - 1);
  }
}

CORE_TEST("rules.timing_computes_with_floats_as_given") {
  FakeRulesHost h;
  Ref a = h.ins("a", kFix, 0), b = h.ins("b", kOverlap, 0);
  h[a].wait_time = Cycles::of_float(7.5);
  h[b].wait_time = Cycles::of(5);
  real_wait_times(h, {a, b});
  CHECK(h[a].real_wait_time.real);
  CHECK_EQ(h[a].real_wait_time.d, 2.5);
  CHECK(!h[b].real_wait_time.real);
  CHECK_EQ(h[b].real_wait_time.i, 5);
}

CORE_TEST("rules.timing_expands_a_fixed_time_instruction_into_filler") {
  // real_wait_time - overhead = n: n >= 6 gives a delay n - 6 cycles wide and
  // four IRNop, 0 < n < 6 gives n IRNop, a waveform-memory load its wait and
  // three IRNop whatever n is.
  struct Row {
    std::int64_t real, over;
    std::uint32_t extra;
    std::vector<std::string> out;
    std::int64_t delay_cycles;
  };
  const Row rows[] = {
      {2, 2, 0, {"x"}, -1},
      {1, 2, 0, {"x"}, -1},
      {5, 2, 0, {"x", "nop", "nop", "nop"}, -1},
      {7, 2, 0, {"x", "nop", "nop", "nop", "nop", "nop"}, -1},
      {8, 2, 0, {"x", "delay", "nop", "nop", "nop", "nop"}, 0},
      {40, 2, 0, {"x", "delay", "nop", "nop", "nop", "nop"}, 32},
      {40, 2, kLoadDDR, {"x", "wait_ddr", "nop", "nop", "nop"}, -1},
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    FakeRulesHost h;
    Ref x = h.ins("x", kFix | row.extra, 0, row.over);
    h[x].real_wait_time = Cycles::of(row.real);
    List out;
    append_fixir(h, x, out);
    CHECK_EQ(h.names(out), row.out);
    if (row.delay_cycles >= 0 && out.size() > 1) CHECK_EQ(h[out[1]].cycles, row.delay_cycles);
  }
}

CORE_TEST("rules.timing_refuses_filler_counts_that_are_not_whole") {
  FakeRulesHost h;
  Ref x = h.ins("x", kFix, 0, 1);
  h[x].real_wait_time = Cycles::of_float(3.5);
  List out;
  std::string what;
  try {
    append_fixir(h, x, out);
  } catch (const Refused &r) {
    what = r.what;
  }
  CHECK_EQ(what, std::string("no-operation filler"));
  h[x].real_wait_time = Cycles::of_float(4.0);  // a whole float is a count
  out.clear();
  append_fixir(h, x, out);
  CHECK_EQ(out.size(), std::size_t{4});
}

CORE_TEST("rules.timing_expands_a_group_owner_with_its_group") {
  FakeRulesHost h;
  Ref U = h.ins("U", kUnfix, 0), a = h.ins("a", kFix, 0, 1), b = h.ins("b", kOverlap, 0, 1);
  h[U].sub = {a, b};
  h[U].real_wait_time = Cycles::of(12);
  h[U].irhead = Cycles::of(2);
  h[a].real_wait_time = Cycles::of(3);
  h[b].real_wait_time = Cycles::of(1);
  List out;
  insert_ir(h, {U}, out);
  // 12 - 2 = 10 cycles above the head: a delay 5 wide and three IRNop
  CHECK_EQ(h.names(out), (std::vector<std::string>{"U'", "delay", "nop", "nop", "nop"}));
  CHECK_EQ(h[out.at(1)].cycles, std::int64_t{5});
  CHECK_EQ(h.names(h[out.at(0)].sub), (std::vector<std::string>{"a", "nop", "nop", "b"}));
  CHECK_EQ(h.names(h[U].sub), (std::vector<std::string>{"a", "b"}));  // the original keeps its group
}

CORE_TEST("rules.cycles_compare_ints_and_floats_exactly") {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    Cycles a, b;
    int order;
  };
  const Row rows[] = {
      {Cycles::of(3), Cycles::of(4), -1},
      {Cycles::of(4), Cycles::of_float(4.0), 0},
      {Cycles::of(4), Cycles::of_float(3.5), 1},
      {Cycles::of(-4), Cycles::of_float(-3.5), -1},
      {Cycles::of((std::int64_t{1} << 53) + 1), Cycles::of_float(9007199254740992.0), 1},  // no rounding of the int
      {Cycles::of(std::numeric_limits<std::int64_t>::max()), Cycles::of_float(9223372036854775808.0), -1},
      {Cycles::of_float(1e300), Cycles::of(std::numeric_limits<std::int64_t>::max()), 1},
      {Cycles::of(0), Cycles::of_float(nan), 2},
      {Cycles::of_float(nan), Cycles::of_float(nan), 2},
  };
  int n = 0;
  for (const Row &row : rows) {
    CHECK_SCOPE("row " + std::to_string(n++));
    CHECK_EQ(compare(row.a, row.b), row.order);
  }
}

CORE_TEST("rules.cycles_whole_numbers_and_overflow") {
  std::int64_t v = 0;
  CHECK(whole(Cycles::of(7), v) && v == 7);
  CHECK(whole(Cycles::of_float(-3.0), v) && v == -3);
  CHECK(!whole(Cycles::of_float(2.5), v));
  CHECK(!whole(Cycles::of_float(std::numeric_limits<double>::infinity()), v));
  CHECK(!whole(Cycles::of_float(std::numeric_limits<double>::quiet_NaN()), v));
  CHECK_THROWS(std::overflow_error, whole(Cycles::of_float(1e30), v));
  CHECK_THROWS(std::overflow_error, minus(Cycles::of(std::numeric_limits<std::int64_t>::min()), Cycles::of(1)));
  CHECK_THROWS(std::overflow_error, times(3, Cycles::of(std::numeric_limits<std::int64_t>::max() / 2)));
  CHECK_EQ(minus(Cycles::of(5), Cycles::of_float(0.5)).d, 4.5);
  CHECK_EQ(times(4, Cycles::of(-6)).i, std::int64_t{-24});
}
