// The sequencer core's walk over a fake host: a program of plain records
// (role, duration, loop count and register, target), the trigger line laid
// out by the core state itself. Each case reads the whole walk as text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "core/simulator/walk.h"

using namespace velmora::simulator;

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUnknownCount = -7;  // a count only the host's comparison can place

struct Instr {
  Role role = Role::Normal;
  std::int64_t duration = 0;
  std::int64_t count = 0;  // a loop's count; kMax: above every counter
  int reg = 0;
  std::int64_t target = 0;  // a loop's or jump's target position
  bool immediate = true;
};
Instr play(std::int64_t d) { return {Role::Normal, d}; }
Instr label() { return {Role::Ignore}; }
Instr wait_trig() { return {Role::Wait}; }
Instr branch() { return {Role::Branch}; }
Instr loop(std::int64_t count, std::int64_t target, int reg = 0) { return {Role::Loop, 0, count, reg, target}; }
Instr jump(std::int64_t target, bool immediate = true) { return {Role::Jump, 0, 0, 0, target, immediate}; }

class FakeHost final : public Host {
 public:
  FakeHost(std::vector<Instr> program, CoreState &core) : program_(std::move(program)), core_(core) {}
  std::int64_t last = 0;  // duration of what was handed out last, set by the reader

  std::int64_t sequence_length() override { return static_cast<std::int64_t>(program_.size()); }
  bool jump_map_empty() override { return program_.empty(); }
  void lay_out_triggers() override {
    if (!core_.lay_out_pending()) throw std::overflow_error("train");
  }
  std::optional<std::int64_t> time_to_next_trigger(std::int64_t clock) override {
    auto w = core_.line.wait_from(clock);
    if (!w) return std::nullopt;
    return w->distance;
  }
  void load(std::int64_t position) override { loaded_ = &program_.at(static_cast<std::size_t>(position)); }
  Role role() override { return loaded_->role; }
  int loop_register() override { return loaded_->reg; }
  LoopCount loop_count() override {
    ++count_reads;
    if (loaded_->count == kMax) return {LoopCount::Kind::Unbounded, 0};
    if (loaded_->count == kUnknownCount) return {};
    return {LoopCount::Kind::Exact, loaded_->count};
  }
  bool loop_count_exceeds(std::int64_t counter) override {
    ++compares;
    return unknown_count > counter;
  }
  std::int64_t unknown_count = 3;  // what an Unknown count compares as
  int count_reads = 0, compares = 0;
  bool is_immediate_jump() override { return loaded_->immediate; }
  std::int64_t target_position(std::int64_t) override { return loaded_->target; }
  std::int64_t handed_out_duration() override {
    ++duration_reads;
    return last;
  }
  int duration_reads = 0;
  const Instr &loaded() const { return *loaded_; }

 private:
  std::vector<Instr> program_;
  CoreState &core_;
  const Instr *loaded_ = nullptr;
};

// The whole walk as text: "<position>@<clock>" per instruction handed out,
// "w<points>@<clock>" per trigger wait; a failure ends it with "!<message>".
std::vector<std::string> read_walk(const std::vector<Instr> &program, std::int64_t period = 0, std::int64_t num = 0,
                                   CoreState *state = nullptr) {
  CoreState local;
  CoreState &core = state ? *state : local;
  core.trig_period = period;
  core.trig_num = num;
  FakeHost host(program, core);
  Walk walk;
  std::vector<std::string> out;
  try {
    for (int i = 0; i < 1000; ++i) {
      Emission e = walk.next(core, host);
      if (e.kind == Emission::Kind::End) return out;
      std::string at = "@" + std::to_string(core.clock);
      if (e.kind == Emission::Kind::Wait) {
        out.push_back("w" + std::to_string(e.points) + at);
        host.last = e.points;
      } else {
        out.push_back(std::to_string(core.pointer) + at);
        host.last = host.loaded().duration;
      }
    }
    out.push_back("!too long");
  } catch (const WalkError &e) {
    out.push_back("!" + e.message);
  }
  return out;
}

using Texts = std::vector<std::string>;

// A program, the train it plays against and its walk as read_walk writes it.
struct Row {
  std::string name;
  std::vector<Instr> program;
  std::int64_t period, num;
  Texts walk;
};

template <std::size_t N>
void check_rows(const Row (&rows)[N]) {
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    CHECK_EQ(read_walk(row.program, row.period, row.num), row.walk);
  }
}
}  // namespace

CORE_TEST("simulator.walk_hands_out_what_takes_time") {
  const Row rows[] = {
      {"plays one after the other", {play(3), play(5)}, 0, 0, {"0@0", "1@3"}},
      {"labels take no turn", {label(), play(2), label()}, 0, 0, {"1@0"}},
      {"waits to the next trigger",
       {play(30), wait_trig(), play(10), wait_trig(), play(10)},
       100,
       3,
       {"0@0", "w70@30", "2@100", "w90@110", "4@200"}},
      {"a wait on a trigger at the clock", {wait_trig(), wait_trig(), play(1)}, 5, 1, {"w0@0", "w0@0", "2@0"}},
      {"a loop repeats its body count times",
       {label(), play(4), loop(3, 0)},
       0,
       0,
       {"1@0", "1@4", "1@8", "2@12"}},
      {"loops on their own registers nest",
       {label(), label(), play(2), loop(2, 1, 1), loop(3, 0, 0)},
       0,
       0,
       {"2@0", "2@2", "3@4", "2@4", "2@6", "3@8", "2@8", "2@10", "3@12", "4@12"}},
      {"an immediate jump skips ahead", {play(1), jump(3), play(99), play(2)}, 0, 0, {"0@0", "3@1"}},
      {"a finite loop without time ends at once", {label(), loop(1'000'000'000'000, 0), play(1)}, 0, 0,
       {"1@0", "2@0"}},
  };
  check_rows(rows);
}

CORE_TEST("simulator.walk_failures") {
  const std::string stuck = "!The walk makes no progress: it comes back to position ";
  const Row rows[] = {
      {"an empty program", {}, 0, 0, {"!Sequence is empty or not defined"}},
      {"a wait without a trigger", {play(3), wait_trig()}, 0, 0,
       {"0@0", "!The kernel waits for a trigger at sample 3 or later, which the view was not given: play_with_trig "
               "gave no trigger; a train of period 0 puts every trigger at its start: give play_with_trig a period "
               "above 0, or read fewer samples"}},
      {"a wait after the last trigger", {play(3), wait_trig()}, 1, 1,
       {"0@0", "!The kernel waits for a trigger at sample 3 or later, which the view was not given: the last of the "
               "1 trigger given to play_with_trig is at sample 0; ask for at least 4 triggers (play_with_trig(1, 4) "
               "on a simulator started again: reset() then analyze()), or read fewer samples"}},
      {"a wait between two periods past the train", {play(25), wait_trig()}, 10, 2,
       {"0@0", "!The kernel waits for a trigger at sample 25 or later, which the view was not given: the last of the "
               "2 triggers given to play_with_trig is at sample 10; ask for at least 4 triggers (play_with_trig(10, 4) "
               "on a simulator started again: reset() then analyze()), or read fewer samples"}},
      {"a wait at the clock 0 without a trigger", {wait_trig()}, 0, 0,
       {"!The kernel waits for a trigger at sample 0 or later, which the view was not given: play_with_trig gave no "
               "trigger; ask for at least 1 trigger (play_with_trig(0, 1) on a simulator started again: reset() then "
               "analyze()), or read fewer samples"}},
      {"a loop register past 3",
       {label(), loop(2, 0, 4)},
       0,
       0,
       {"!Invalid loop register 4 of the loop at position 1: the sequencer has loop registers 0 to 3"}},
      {"a jump past the end", {jump(2), play(1)}, 0, 0, {"!Invalid jump target"}},
      {"a loop target before the start", {play(1), loop(2, -1)}, 0, 0, {"0@0", "!Invalid jump target"}},
      {"a branch stands still", {play(1), branch()}, 0, 0,
       {"0@0", stuck + "1 with loop counters 1, 1, 1, 1 without moving the clock or the trigger line"}},
      {"a jump to itself", {jump(0)}, 0, 0,
       {stuck + "0 with loop counters 1, 1, 1, 1 without moving the clock or the trigger line"}},
      {"an endless loop without time",
       {label(), loop(kMax, 0)},
       0,
       0,
       {"!The walk makes no progress: the loop at position 1 repeats for ever without moving the clock or the "
        "trigger line"}},
      {"a negative duration", {play(-2), play(1)}, 0, 0,
       {"0@0", "!Negative duration -2 of the instruction at position 0"}},
  };
  check_rows(rows);
}

CORE_TEST("simulator.walk_leaves_the_core_state") {
  CoreState core;
  CHECK_EQ(read_walk({play(3), wait_trig(), play(5)}, 10, 4, &core), (Texts{"0@0", "w7@3", "2@10"}));
  CHECK_EQ(core.pointer, std::int64_t{3});
  CHECK_EQ(core.clock, std::int64_t{15});
  CHECK(core.idle);
  CHECK_EQ(core.line.size(), std::uint64_t{4});  // the train laid out at the first step
  CHECK_EQ(core.trig_num, std::int64_t{0});
  core.rewind();
  CHECK(core.pointer == 0 && core.clock == 0 && !core.idle && core.line.empty());
  // a clock at the end of the range cannot move on
  CoreState late;
  late.clock = kMax - 2;
  CHECK_EQ(read_walk({play(5), play(1)}, 0, 0, &late),
           (Texts{"0@" + std::to_string(kMax - 2), "!The clock passes the simulator's time range"}));
}

// Walks started one after another on one core, each taking `taken`
// instructions (the last walk to its end): "<position>@<clock>" of every
// instruction handed out, the one a walk hands out again at its start (the
// previous walk still holds it) counted once.
Texts read_in_walks(const std::vector<Instr> &program, int taken) {
  CoreState core;
  FakeHost host(program, core);
  Texts out;
  for (int walks = 0; walks < 100 && !core.idle; ++walks) {
    Walk walk;
    for (int i = 0; i < taken; ++i) {
      Emission e = walk.next(core, host);
      if (e.kind == Emission::Kind::End) break;
      std::string text = std::to_string(core.pointer) + "@" + std::to_string(core.clock);
      if (out.empty() || out.back() != text) out.push_back(text);
      host.last = host.loaded().duration;
    }
  }
  return out;
}

CORE_TEST("simulator.walk_continued_keeps_the_loop_passes") {
  // a kernel's loop of 3 passes: the body, the label, the body again, a loop of 2
  const std::vector<Instr> kernel_loop = {play(4), label(), play(4), loop(2, 1)};
  const Texts whole = {"0@0", "2@4", "2@8", "3@12"};
  // two loops on their own registers: 2 outer passes of 3 inner ones
  const std::vector<Instr> pair = {label(), label(), play(4), loop(3, 1, 1), loop(2, 0, 0)};
  const Texts pair_whole = {"2@0", "2@4", "2@8", "3@12", "2@12", "2@16", "2@20", "3@24", "4@24"};
  for (int taken : {2, 3, 4}) {
    CHECK_SCOPE("taken " + std::to_string(taken));
    CHECK_EQ(read_in_walks(kernel_loop, taken), whole);
    CHECK_EQ(read_in_walks(pair, taken), pair_whole);
  }
  // the counters outlive the walk, and a rewind sets them back to 1
  CoreState core;
  FakeHost host(kernel_loop, core);
  Walk first;
  for (int i = 0; i < 3; ++i) first.next(core, host), host.last = host.loaded().duration;
  CHECK_EQ(core.loop_counters[0], std::int64_t{2});  // one pass sent back
  core.rewind();
  CHECK(core.loop_counters == (LoopCounters{1, 1, 1, 1}) && core.held_exit_pointer == -1);
}

CORE_TEST("simulator.walk_loop_counts_of_every_kind") {
  // kUnknownCount: a count the host compares itself, here as 3
  const Texts three = {"1@0", "1@4", "1@8", "2@12"};
  struct Row {
    std::string name;
    std::int64_t count;
    Texts walk;
  };
  const Row rows[] = {
      {"an exact count", 3, three},
      {"an unknown count compared by the host", kUnknownCount, three},
      {"a count below every counter", std::numeric_limits<std::int64_t>::min(), {"1@0", "2@4"}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    CHECK_EQ(read_walk({label(), play(4), loop(row.count, 0)}), row.walk);
  }
  CHECK(loop_goes_on({LoopCount::Kind::Exact, 5}, 4) == std::optional<bool>(true));
  CHECK(loop_goes_on({LoopCount::Kind::Exact, 5}, 5) == std::optional<bool>(false));
  CHECK(loop_goes_on({LoopCount::Kind::Unbounded, 0}, kMax) == std::optional<bool>(true));
  CHECK(loop_goes_on({LoopCount::Kind::Below, 0}, 1) == std::optional<bool>(false));
  CHECK(!loop_goes_on({}, 1).has_value());
  CHECK(loop_count_of_double(1e19).kind == LoopCount::Kind::Unbounded);
  CHECK(loop_count_of_double(1e300).kind == LoopCount::Kind::Unbounded);
  for (double d : {3.0, -1e19, 9.2e18, std::nan("")}) {
    CHECK_SCOPE(std::to_string(d));
    CHECK(loop_count_of_double(d).kind == LoopCount::Kind::Unknown);
  }
}

CORE_TEST("simulator.walk_reads_a_count_once_per_test") {
  // the count is read once when the loop is tested, and once more only on a
  // pass that took no time; an Unknown count is compared, never re-read
  CoreState core;
  FakeHost host({label(), play(4), loop(kUnknownCount, 0)}, core);
  host.unknown_count = 3;
  Walk walk;
  for (int i = 0; i < 10 && walk.next(core, host).kind != Emission::Kind::End; ++i) host.last = 4;
  CHECK_EQ(host.count_reads, 3);
  CHECK_EQ(host.compares, 3);
}

CORE_TEST("simulator.walk_trigger_refusals") {
  CoreState core;
  core.trig_period = kMax / 2;
  core.trig_num = 4;
  CHECK(!core.lay_out_pending());
  try {
    core.lay_out();
    CHECK(false);
  } catch (const WalkError &e) {
    CHECK(e.kind == WalkError::Kind::Overflow);
    CHECK_EQ(e.message, std::string("the trigger train runs past the simulator's time range"));
  }
  CHECK_EQ(core.trig_num, std::int64_t{4});  // nothing laid out
  CoreState far;
  far.trig_period = 10;
  far.trig_num = 2;
  far.lay_out();
  CHECK(far.time_to_next_trigger(3) == std::optional<std::int64_t>(7));
  CHECK(!far.time_to_next_trigger(11).has_value());
  const std::int64_t clock = std::numeric_limits<std::int64_t>::min();
  far.line.assign(std::vector<std::int64_t>{kMax - 1});
  try {
    (void)far.time_to_next_trigger(clock);
    CHECK(false);
  } catch (const WalkError &e) {
    CHECK(e.kind == WalkError::Kind::Overflow);
    CHECK_EQ(e.message, "the wait from clock " + std::to_string(clock) + " to the trigger at sample " +
                            std::to_string(kMax - 1) + " passes the simulator's time range");
  }
  CHECK_EQ(loop_register_refusal("7"), std::string("Invalid loop register 7: the sequencer has loop registers 0 to 3"));
  CHECK(is_loop_register(0) && is_loop_register(3) && !is_loop_register(4) && !is_loop_register(-1));
}

CORE_TEST("simulator.walk_role_of_an_instructions_flags") {
  struct Row {
    std::int64_t flags;
    Role role;
  };
  const Row rows[] = {
      {0, Role::Normal},        {kFlagWait, Role::Wait},  {kFlagBranch | kFlagLoop, Role::Branch},
      {kFlagLoop, Role::Loop},  {kFlagJump, Role::Jump},  {kFlagIgnore | kFlagJump, Role::Jump},
      {kFlagIgnore, Role::Ignore}, {16 | 32 | 64, Role::Normal}, {-1, Role::Wait},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE("flags " + std::to_string(row.flags));
    CHECK_EQ(role_of_flags(row.flags), row.role);
  }
  // a type whose flags only it can tell is asked in order, up to the first set
  std::vector<std::size_t> asked;
  CHECK_EQ(role_by([&](std::size_t i) {
             asked.push_back(i);
             return i == 2;
           }),
           Role::Loop);
  CHECK_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
  CHECK_EQ(role_by([](std::size_t) { return false; }), Role::Normal);
}

CORE_TEST("simulator.walk_moves_on_by_a_told_duration") {
  struct Row {
    std::string name;
    std::vector<std::int64_t> told;  // per hand-out: the duration told, or -1 for none
    std::int64_t clock;              // after the walk
    int reads;                       // durations asked of the host
  };
  // the host's durations are 10 each; a told one replaces it
  const Row rows[] = {
      {"none told", {-1, -1, -1}, 30, 3},
      {"each told", {4, 5, 6}, 15, 0},
      {"some told", {4, -1, 0}, 14, 1},
      {"a negative one is not kept", {-3, -1, -1}, 30, 3},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    CoreState core;
    FakeHost host({play(10), play(10), play(10)}, core);
    host.last = 10;
    Walk walk;
    walk.tell_duration(7);  // before the first hand-out: nothing to tell of
    for (std::size_t i = 0; walk.next(core, host).kind != Emission::Kind::End; ++i)
      if (row.told.at(i) >= 0 || row.told.at(i) == -3) walk.tell_duration(row.told.at(i));
    CHECK_EQ(core.clock, row.clock);
    CHECK_EQ(host.duration_reads, row.reads);
  }
}
