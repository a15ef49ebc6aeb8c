// The checker engines over a fake host holding plain numbers: the overlap
// window, the wait-time helpers, the neighbour checks across groups, the
// program size and the trigger groups without waveform-memory play.
#include <limits>
#include <string>
#include <vector>

#include "check.h"
#include "core/checkers/checks.h"

using namespace velmora::checkers;

namespace {

// One instruction: its categories and kinds, its timing members and the
// value-limit answers the host gives for it.
struct Ins {
  std::uint32_t cats = 0;
  std::uint32_t kinds = 0;
  std::int64_t wait = 0, over = 0, irhead = 0;
  bool over_limit = false;  // amplitude, frequency or capture width out of range
  std::int64_t env_length = 0;
};

Ins ins(std::uint32_t cats, std::uint32_t kinds = 0, std::int64_t wait = 0, std::int64_t over = 0) {
  Ins i;
  i.cats = cats | kIR;
  i.kinds = kinds;
  i.wait = wait;
  i.over = over;
  return i;
}
const Ins kNopIns = ins(kPre, kNop, 1, 1);

class FakeHost : public Host {
 public:
  Program prog;
  std::vector<std::vector<Ins>> lists;  // list id -> instructions
  std::vector<std::string> found;       // "finding@list:pos"
  std::vector<std::int64_t> counted;    // the size of every size finding, the need of every window finding
  std::int64_t limit = 1000;
  bool flag = false;

  explicit FakeHost(std::vector<Ins> top) { add_list(std::move(top), prog.top); }
  // Gives the top-level item at `pos` a group.
  void group(std::size_t pos, std::vector<Ins> items) {
    prog.groups.emplace_back();
    if (prog.group_of.size() < prog.top.size()) prog.group_of.resize(prog.top.size(), -1);
    prog.group_of[pos] = static_cast<int>(prog.groups.size()) - 1;
    add_list(std::move(items), prog.groups.back());
  }
  ListView top() const { return prog.top_view(); }

  Num wait_time(const ListView &l, std::size_t p) override { return Num::of(at(l, p).wait); }
  Num overhead(const ListView &l, std::size_t p) override { return Num::of(at(l, p).over); }
  Num irhead(const ListView &l, std::size_t p) override { return Num::of(at(l, p).irhead); }
  Num add(Num a, Num b) override { return Num::of(a.v + b.v); }
  Num sub(Num a, Num b) override { return Num::of(a.v - b.v); }
  bool greater(Num a, Num b) override { return a.v > b.v; }
  bool less(Num a, Num b) override { return a.v < b.v; }
  bool trunc_less(Num a, std::int64_t limit_) override { return a.v < limit_; }
  bool play_amp_over(const ListView &l, std::size_t p) override { return at(l, p).over_limit; }
  bool capture_misaligned(const ListView &l, std::size_t p) override { return at(l, p).over_limit; }
  bool frame_freq_over(const ListView &l, std::size_t p) override { return at(l, p).over_limit; }
  Envelope envelope(const ListView &l, std::size_t p) override {
    return Envelope{at(l, p).env_length, at(l, p).over_limit};
  }
  bool count_over_limit(std::int64_t count) override { return count > limit; }
  void set_enable() override { flag = true; }
  bool enabled() override { return flag; }
  void report(Finding f, const ListView &l, std::size_t p) override {
    static const char *const kNames[] = {"overlap",  "envelope_peak", "envelope_total", "frame_freq",
                                         "play_amp", "play_length",   "drst",           "capture_width",
                                         "ir_number", "two_capture",  "empty_wtg",      "wait_time"};
    found.push_back(std::string(kNames[static_cast<int>(f)]) + "@" + std::to_string(l.id) + ":" + std::to_string(p));
  }  void report_size(Finding f, const ListView &l, std::size_t p, std::int64_t size) override {
    counted.push_back(size);
    report(f, l, p);
  }
  void report_window(const ListView &l, std::size_t p, Num need) override {
    counted.push_back(need.v);
    report(Finding::overlap, l, p);
  }


 private:
  void add_list(std::vector<Ins> items, std::vector<Item> &out) {
    for (const Ins &i : items) out.push_back(Item{i.cats, i.kinds});
    lists.push_back(std::move(items));
  }
  const Ins &at(const ListView &l, std::size_t p) const {
    // the top level is list 0, group g is list g + 1, in the order made
    return lists.at(static_cast<std::size_t>(l.id)).at(p);
  }
};

using Found = std::vector<std::string>;

}  // namespace

CORE_TEST("checkers.overlap_window_of_a_fixed_time_instruction") {
  // x: a fixed-time instruction with wait 10 and overhead 1 opens a window of
  // 9 cycles; what follows it must fit until the next fixed-time one.
  const Ins x = ins(kFix, 0, 10, 1);
  struct Row {
    const char *what;
    std::vector<Ins> after;
    Found found;
  };
  const Row rows[] = {
      {"fits", {ins(kOverlap, 0, 5, 1), ins(kOverlap, 0, 8, 1), ins(kFix, 0, 3, 7)}, {}},
      {"an overlapping wait too long", {ins(kOverlap, 0, 5, 1), ins(kOverlap, 0, 9, 1)}, {"overlap@0:2"}},
      {"the closing overhead too long", {ins(kOverlap, 0, 5, 3), ins(kFix, 0, 1, 7)}, {"overlap@0:2"}},
      {"a delay counts wait and overhead", {ins(kFix, kDelay, 5, 1), ins(kFix, 0, 1, 4)}, {"overlap@0:2"}},
      {"other instructions count their wait", {ins(kPre, 0, 9, 0), ins(kFix, 0, 1, 1)}, {"overlap@0:2"}},
      {"the window ends at the next fixed-time one", {ins(kFix, 0, 30, 1), ins(kOverlap, 0, 20, 1)}, {}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.what);
    std::vector<Ins> items = {x};
    items.insert(items.end(), row.after.begin(), row.after.end());
    FakeHost h(items);
    check_overlap(h, h.prog);
    CHECK_EQ(h.found, row.found);
  }
}

CORE_TEST("checkers.overlap_looks_into_groups_after_the_top_level") {
  FakeHost h({ins(kFix, 0, 4, 1), ins(kOverlap, 0, 9, 1), ins(kUnfix, kWaitTrig, 2, 1)});
  h.group(2, {ins(kFix, 0, 4, 1), ins(kOverlap, 0, 5, 1), ins(kFix, 0, 4, 1)});
  check_overlap(h, h.prog);
  CHECK_EQ(h.found, (Found{"overlap@0:1", "overlap@1:1"}));
}

CORE_TEST("checkers.a_window_over_a_trigger_wait_is_reported_at_its_owner") {
  // a wait of 10 (overhead 0), a trigger-wait group counted by its wait 11, a filler of 3, a jump of wait 5:
  // the jump would start at 14 and end at 19, so the wait must last 19; once, at the wait
  FakeHost h({ins(kFix, kWait, 10, 0), ins(kUnfix, kWaitTrig, 11, 4), kNopIns, kNopIns, kNopIns,
              ins(kOverlap, 0, 5, 1), ins(kOverlap, 0, 5, 1)});
  check_overlap(h, h.prog);
  CHECK_EQ(h.found, Found{"overlap@0:0"});
  CHECK_EQ(h.counted, std::vector<std::int64_t>{19});
  FakeHost fits({ins(kFix, kWait, 19, 0), ins(kUnfix, kWaitTrig, 11, 4), kNopIns, kNopIns, kNopIns,
                 ins(kOverlap, 0, 5, 1)});
  check_overlap(fits, fits.prog);
  CHECK_EQ(fits.found, Found{});
  // without a trigger wait between them the finding stays at the instruction that does not fit
  FakeHost plain({ins(kFix, kWait, 10, 0), ins(kPre, 0, 11, 0), ins(kOverlap, 0, 5, 1)});
  check_overlap(plain, plain.prog);
  CHECK_EQ(plain.found, Found{"overlap@0:2"});
  CHECK(plain.counted.empty());
}

CORE_TEST("checkers.wait_time_helpers_read_the_filler_after_an_instruction") {
  const std::vector<Ins> items = {
      ins(kFix, 0, 0, 3),         // 0
      kNopIns,                    // 1
      kNopIns,                    // 2
      ins(kFix, 0, 0, 1),         // 3: a delay follows
      ins(kFix, kDelay, 7, 1),    // 4
      ins(kOverlap, 0, 0, 1),     // 5
      ins(kPre, 0, 0, 1),         // 6
      ins(kUnfix, kWaitTrig, 0),  // 7
      kNopIns,                    // 8
      ins(kSimulation),           // 9: none of the timed categories
      kNopIns,                    // 10
  };
  FakeHost h(items);
  const ListView l = h.top();
  struct Row {
    std::int64_t index, cycles;
  };
  const Row rows[] = {{0, 3}, {3, 12}, {4, 1}, {5, 1}, {6, 1}, {7, 2}, {8, 0}, {9, 0}, {-3, 0}, {-4, 2}, {-11, 3}};
  for (const Row &row : rows) {
    CHECK_SCOPE("index " + std::to_string(row.index));
    CHECK_EQ(ir_calculate_time(h, l, row.index).v, row.cycles);
  }
  CHECK_EQ(count_nops(l, 100), std::int64_t{1});
  CHECK_EQ(count_nops(l, std::numeric_limits<std::int64_t>::max()), std::int64_t{1});
  CHECK_THROWS(IndexOutOfBounds, ir_calculate_time(h, l, 10));
  CHECK_THROWS(IndexOutOfBounds, ir_calculate_time(h, l, std::numeric_limits<std::int64_t>::max()));
  CHECK_THROWS(ListIndexError, ir_calculate_time(h, l, -12));
}

CORE_TEST("checkers.wait_time_holds_the_filler_against_the_overhead") {
  struct Row {
    std::int64_t over, irhead;
    Found found;
  };
  const Row rows[] = {{3, 2, {}}, {4, 2, {"wait_time@0:0"}}, {3, 4, {"wait_time@0:3"}}};
  for (const Row &row : rows) {
    CHECK_SCOPE("overhead " + std::to_string(row.over) + ", head " + std::to_string(row.irhead));
    Ins owner = ins(kUnfix, kWaitTrig, 0, 9);
    owner.irhead = row.irhead;
    FakeHost h({ins(kFix, 0, 0, row.over), kNopIns, kNopIns, owner, kNopIns, kNopIns});
    check_wait_time(h, h.top());
    CHECK_EQ(h.found, row.found);
  }
}

CORE_TEST("checkers.neighbours_skip_filler_and_cross_groups") {
  const Ins drst = ins(kFix, kFrameRst), cap = ins(kFix, kCapture), wait = ins(kFix, kWait),
            other = ins(kFix), trig = ins(kUnfix, kWaitTrig);
  {
    FakeHost h({drst, wait, kNopIns, ins(kFix, kDelay), drst, cap, drst, trig});
    h.group(7, {drst});
    check_drst(h, h.prog);
    CHECK_EQ(h.found, (Found{"drst@0:0", "drst@0:6"}));
  }
  {
    FakeHost h({cap, kNopIns, cap, other, cap, trig, cap});
    h.group(5, {cap});
    check_two_captures(h, h.prog);
    CHECK_EQ(h.found, (Found{"two_capture@0:2", "two_capture@0:6"}));
  }
}

CORE_TEST("checkers.trigger_groups_without_a_waveform_memory_play") {
  const Ins trig = ins(kUnfix, kWaitTrig), play = ins(kLoadDDR | kOverlap), fix = ins(kFix);
  struct Row {
    const char *what;
    std::vector<Ins> g0, g1;
    bool top_play;
    Found found;
  };
  const Row rows[] = {
      {"one group plays, the other is reported", {fix}, {play}, false, {"empty_wtg@0:0"}},
      {"no play anywhere: nothing is checked", {fix}, {}, false, {}},
      {"a top-level play enables the check", {fix}, {}, true, {"empty_wtg@0:0", "empty_wtg@0:1"}},
      {"every group plays", {play}, {fix, play}, false, {}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.what);
    std::vector<Ins> top = {trig, trig};
    if (row.top_play) top.push_back(play);
    FakeHost h(top);
    h.group(0, row.g0);
    h.group(1, row.g1);
    check_empty_wtg(h, h.prog);
    CHECK_EQ(h.found, row.found);
  }
}

CORE_TEST("checkers.program_size_counts_groups_and_ir_items_only") {
  Ins not_ir;  // no category bit: not an IR object
  FakeHost h({ins(kFix), not_ir, ins(kUnfix, kWaitTrig), ins(kFix)});
  h.group(2, {ins(kFix), ins(kOverlap), kNopIns});
  CHECK_EQ(instruction_count(h.prog), std::int64_t{6});
  h.limit = 6;
  check_ir_number(h, h.prog);
  CHECK_EQ(h.found, Found{});
  h.limit = 5;
  check_ir_number(h, h.prog);
  CHECK_EQ(h.found, Found{"ir_number@0:0"});
  CHECK_EQ(h.counted, std::vector<std::int64_t>{6});
}

CORE_TEST("checkers.value_limits") {
  Ins loud = ins(kOverlap, kPlayImm, 10, 1), short_play = ins(kOverlap, kPlayImm, 2, 1);
  loud.over_limit = true;
  Ins env = ins(kPre, kEnvelope), big_env = ins(kPre, kEnvelope);
  env.env_length = 65536;
  big_env.env_length = 65537;
  big_env.over_limit = true;
  {
    FakeHost h({loud, ins(kUnfix, kPlayImm), short_play});
    h.group(1, {short_play});  // a play that owns a group: its group is not looked into
    check_plays(h, h.prog);
    CHECK_EQ(h.found, (Found{"play_amp@0:0", "play_length@0:1", "play_length@0:2"}));
  }
  {
    FakeHost h({env, ins(kFix), big_env, ins(kFix)});
    std::vector<std::size_t> kept;
    check_envelopes(h, h.prog, kept);
    CHECK_EQ(h.found, (Found{"envelope_peak@0:2", "envelope_total@0:1"}));
    CHECK_EQ(h.counted, std::vector<std::int64_t>{131073});
    CHECK_EQ(kept, (std::vector<std::size_t>{1, 3}));
  }
}
