// The sequencer core's walk: executes the simulated program in time order
// against the trigger line (trigger waits, hardware loops, immediate jumps,
// labels) and hands out, one at a time, what occupies output time. The
// program and the owner are read through a Host, so the engine is pure C++.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/simulator/trigger_line.h"

namespace velmora::simulator {

// The flag that decides what the walk does with an instruction: the first of
// WAIT, BRANCH, LOOP, JUMP, IGNORE whose bits are all set, else Normal.
enum class Role { Normal, Wait, Branch, Loop, Jump, Ignore };

// Flag values of the instruction's simulation type.
inline constexpr std::int64_t kFlagWait = 1, kFlagBranch = 2, kFlagLoop = 4, kFlagJump = 8, kFlagIgnore = 128;

// The flags in the order they are tested, each with the role it gives.
struct RoleFlag {
  Role role;
  std::int64_t flag;
};
inline constexpr std::array<RoleFlag, 5> kRoleFlags{{{Role::Wait, kFlagWait},
                                                      {Role::Branch, kFlagBranch},
                                                      {Role::Loop, kFlagLoop},
                                                      {Role::Jump, kFlagJump},
                                                      {Role::Ignore, kFlagIgnore}}};

// The role of a type whose flags are told by `has(i)`: whether all the bits
// of kRoleFlags[i] are set (asked in order until one is).
template <class Has>
Role role_by(Has has) {
  for (std::size_t i = 0; i < kRoleFlags.size(); ++i)
    if (has(i)) return kRoleFlags[i].role;
  return Role::Normal;
}
Role role_of_flags(std::int64_t flags) noexcept;

// A failure of the walk itself.
struct WalkError {
  enum class Kind { Value, NoTrigger, NoProgress, Overflow };
  Kind kind;
  std::string message;
};

// The sizes of the core's kept state, in unsigned 32-bit words: its cache
// and its registers (held by the module, read by nobody).
inline constexpr std::int64_t kCacheWords = 10240, kRegisterWords = 16;

// The sequencer's loop registers: each hardware loop counts its passes on
// the counter of its own register.
inline constexpr int kLoopRegisters = 4;
inline bool is_loop_register(long long reg) noexcept { return reg >= 0 && reg < kLoopRegisters; }
using LoopCounters = std::array<std::int64_t, kLoopRegisters>;

// The core's state that outlives a walk: position, loop counters, clock,
// triggers. A walk started later goes on from it: a loop it stands inside
// keeps the passes made so far.
struct CoreState {
  std::int64_t pointer = 0;  // position of the next instruction to execute
  LoopCounters loop_counters{1, 1, 1, 1};  // a loop instruction counts on its register's counter
  // The loop instruction whose exit was handed out last and not moved past
  // yet (its position and clock; position -1 for none): a later walk starts
  // by handing it out again, without going round the loop it has left.
  std::int64_t held_exit_pointer = -1;
  std::int64_t held_exit_clock = 0;
  std::int64_t clock = 0;    // start time of the next instruction handed out
  bool idle = false;
  std::int64_t time_line_num = 1;
  std::int64_t trig_period = 0;  // the pending train
  std::int64_t trig_num = 0;
  TriggerLine line;

  // Lays out the pending train; false (nothing changed) when its times
  // would leave the int64 range.
  bool lay_out_pending();
  // The same, a train that leaves the range refused with WalkError (Overflow).
  void lay_out();
  // Samples from `clock` to the first laid-out trigger at or after it; none
  // when there is none. WalkError (Overflow) when that distance passes the
  // int64 range (a negative clock far from the trigger).
  std::optional<std::int64_t> time_to_next_trigger(std::int64_t clock) const;
  // Back to position 0, loop counters 1, clock 0, an empty line; the
  // pending train stays.
  void rewind();
};

// A loop instruction's count as the walk reads it: an exact value, a value
// above every counter, a value below every counter, or one that only the
// program's own comparison can place (the host compares it).
struct LoopCount {
  enum class Kind { Exact, Unbounded, Below, Unknown } kind = Kind::Unknown;
  std::int64_t value = 0;
};

// What the walk reads of the program and of the core's owner. Any member may
// throw (the walk is then over and the exception passes on).
class Host {
 public:
  virtual ~Host() = default;
  virtual std::int64_t sequence_length() = 0;
  virtual bool jump_map_empty() = 0;
  virtual void lay_out_triggers() = 0;
  virtual std::optional<std::int64_t> time_to_next_trigger(std::int64_t clock) = 0;
  // Takes the instruction at `position` for the members below.
  virtual void load(std::int64_t position) = 0;
  virtual Role role() = 0;
  // The loaded loop instruction's count, read anew at every call.
  virtual LoopCount loop_count() = 0;
  // For a count of kind Unknown read last: whether it is above `counter`.
  virtual bool loop_count_exceeds(std::int64_t counter) = 0;
  // The loaded loop instruction's loop register, 0 to kLoopRegisters - 1.
  virtual int loop_register() = 0;
  virtual bool is_immediate_jump() = 0;
  // Position of the loaded instruction's target, `length` when unknown.
  virtual std::int64_t target_position(std::int64_t length) = 0;
  // Duration of what was handed out last, read when the next is asked for.
  virtual std::int64_t handed_out_duration() = 0;
};

struct Emission {
  enum class Kind { Instruction, Wait, End };
  Kind kind = Kind::End;
  std::int64_t points = 0;  // for Wait: samples to the next trigger
};

// The refusal of a trigger wait that finds no trigger at or after the clock:
// where the walk stands, the triggers the line holds, and how many a train of
// the pending period needs to reach it.
std::string missing_trigger_message(const CoreState &core);

// A count given as a float: above every counter when it is past the int64
// range (with a margin), else for the host's comparison to place.
inline LoopCount loop_count_of_double(double count) noexcept {
  return count > 9.3e18 ? LoopCount{LoopCount::Kind::Unbounded, 0} : LoopCount{};
}

// The refusal of a loop instruction whose register is none of them; `value`
// is the register as the program wrote it.
std::string loop_register_refusal(const std::string &value);
// Whether a loop whose count was read as `count` goes round again after
// pass `counter`; none when only the host's comparison can tell.
std::optional<bool> loop_goes_on(const LoopCount &count, std::int64_t counter) noexcept;

// Detects a walk that comes back to the same position and loop counters
// while neither the clock nor the trigger line moves (Brent's method: no
// memory beyond one saved state).
class ProgressGuard {
 public:
  // The most steps the walk may take without moving the clock or the trigger
  // line: past it, loops that count on without time passing are refused.
  static constexpr std::uint64_t kMaxStillSteps = std::uint64_t{1} << 24;
  void observe(const CoreState &core, const LoopCounters &counters);
  // Forgets the saved state (the position was moved from outside the walk).
  void disarm() { armed_ = false; }

 private:
  bool armed_ = false;
  std::int64_t clock_ = 0;
  std::uint64_t line_version_ = 0;
  std::int64_t saved_pointer_ = 0;
  LoopCounters saved_counters_{};
  std::uint64_t power_ = 1, lam_ = 0;
  std::uint64_t still_steps_ = 0;  // steps since the clock or the trigger line last moved
};

class Walk {
 public:
  // The next thing to hand out; End once the position passes the program's
  // end. Throws WalkError or what the host throws; the walk is then over.
  Emission next(CoreState &core, Host &host);
  bool over() const { return phase_ == Phase::Over; }
  // Ends the walk (its host failed to hand out what it returned).
  void abandon() { phase_ = Phase::Over; }
  // The duration of what was handed out last, when its consumer knows it
  // already (a wait handed out as its points, a duration read): the walk
  // then moves on by it without asking the host. A negative one is not
  // kept (the host is asked, and the walk refuses what it answers).
  void tell_duration(std::int64_t duration) {
    if (phase_ == Phase::Holding && duration >= 0) told_ = duration;
  }
  std::int64_t handed_out() const { return handed_out_; }

 private:
  enum class Phase { Fresh, Running, Holding, Over };
  Emission step(CoreState &core, Host &host);
  bool skip_idle_passes(const CoreState &core, Host &host, int reg, std::int64_t &counter);

  Phase phase_ = Phase::Fresh;
  std::int64_t length_ = 0;
  std::uint64_t handed_out_ = 0;
  ProgressGuard guard_;
  std::int64_t left_pointer_ = 0;  // where the walk stood when it handed out last
  std::optional<std::int64_t> told_;  // the duration of what was handed out last, when told
  // the last loop pass that sent the walk back, to notice passes that take no time
  struct Pass {
    bool set = false;
    int reg = 0;
    std::int64_t position = 0, clock = 0, counter = 0;
    std::uint64_t line_version = 0, handed_out = 0;
  } last_pass_;
};

}  // namespace velmora::simulator
