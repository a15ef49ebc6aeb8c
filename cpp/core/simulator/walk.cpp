/*
 * Steps through the program from the core's saved position and hands out one emission per call to
 * Walk::next. step runs loops, jumps and ignored instructions internally and returns with the
 * pointer still on what it hands out. The following next call then adds that item's duration to
 * the clock and moves the pointer on, so the caller must have the duration ready by then.
 * Position, counters, clock and trigger line live in CoreState and outlive the walk. ProgressGuard
 * and the record of the last loop pass stop walks that repeat without time passing.
 */
#include "core/simulator/walk.h"

#include <limits>

namespace velmora::simulator {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void fail(WalkError::Kind kind, std::string message) { throw WalkError{kind, std::move(message)}; }

[[noreturn]] void invalid_target() { fail(WalkError::Kind::Value, "Invalid jump target"); }
}  // namespace

// Builds the text from the line's last trigger and the pending period, working out the smallest
// trigger count that would reach the clock.
std::string missing_trigger_message(const CoreState &core) {
  const TriggerLine &line = core.line;
  const std::uint64_t given = line.size();
  const std::int64_t last = line.empty() ? 0 : line.last();
  std::string text = "The kernel waits for a trigger at sample " + std::to_string(core.clock) +
                     " or later, which the view was not given: ";
  if (given == 0)
    text += "play_with_trig gave no trigger";
  else
    text += "the last of the " + std::to_string(given) + (given == 1 ? " trigger" : " triggers") +
            " given to play_with_trig is at sample " + std::to_string(last);
  const std::int64_t period = core.trig_period;
  // The triggers a train of the pending period needs so that one lies at or
  // after the clock: a train from sample 0 when the line is empty, else the
  // line's triggers and those that continue it at that period.
  const __int128 gap = static_cast<__int128>(core.clock) - last;
  __int128 needed = given == 0 ? 1 : static_cast<__int128>(given) + 1;
  if (gap > 0) {
    // A train that does not rise can never reach a later clock, and a period of 0 would divide by
    // zero below.
    if (period <= 0)
      return text + "; a train of period " + std::to_string(period) +
             " puts every trigger at its start: give play_with_trig a period above 0, or read fewer samples";
    // Rounded up: with 3 triggers ending at 20, period 10 and clock 35, gap 15 gives 2 steps and
    // needed = 5, the train 0 to 40. An empty line gives 4 steps from 0 and also needs 5.
    const __int128 steps = (gap + period - 1) / period;  // periods from the last trigger (or 0) to the clock
    needed = given == 0 ? steps + 1 : static_cast<__int128>(given) + steps;
  }
  // needed stays in 128 bits until this test, so the cast to 64 bits below cannot lose anything.
  if (needed > kMax)
    return text + "; no train of period " + std::to_string(period) +
           " reaches it within the simulator's range: read fewer samples";
  const std::string count = std::to_string(static_cast<std::int64_t>(needed));
  return text + "; ask for at least " + count + (needed == 1 ? " trigger" : " triggers") + " (play_with_trig(" + std::to_string(period) + ", " + count +
         ") on a simulator started again: reset() then analyze()), or read fewer samples";
}

Role role_of_flags(std::int64_t flags) noexcept {
  // The table's order settles types with several flags: 12 holds both the loop and the jump bit
  // and gives Loop.
  return role_by([flags](std::size_t i) {
    const std::int64_t f = kRoleFlags[i].flag;
    return (flags & f) == f;
  });
}

bool CoreState::lay_out_pending() {
  if (trig_num == 0) return true;
  if (!line.append_train(trig_period, trig_num)) return false;
  // Clearing the count keeps the train from being laid out twice. When append_train refuses, the
  // count stays and the train remains pending.
  trig_num = 0;
  return true;
}

void CoreState::lay_out() {
  if (!lay_out_pending()) fail(WalkError::Kind::Overflow, "the trigger train runs past the simulator's time range");
}

std::optional<std::int64_t> CoreState::time_to_next_trigger(std::int64_t clock) const {
  auto w = line.wait_from(clock);
  if (!w) return std::nullopt;
  if (!w->distance)
    fail(WalkError::Kind::Overflow, "the wait from clock " + std::to_string(clock) + " to the trigger at sample " +
                                        std::to_string(w->time) + " passes the simulator's time range");
  return w->distance;
}

std::string loop_register_refusal(const std::string &value) {
  return "Invalid loop register " + value + ": the sequencer has loop registers 0 to " +
         std::to_string(kLoopRegisters - 1);
}

std::optional<bool> loop_goes_on(const LoopCount &count, std::int64_t counter) noexcept {
  switch (count.kind) {
    // Counters start at 1 and the test comes after a pass, so a count of 3 goes back at counters 1
    // and 2 and exits at 3. A count of 1 or less never goes back.
    case LoopCount::Kind::Exact: return count.value > counter;
    case LoopCount::Kind::Unbounded: return true;
    case LoopCount::Kind::Below: return false;
    case LoopCount::Kind::Unknown: break;
  }
  return std::nullopt;
}

// Clearing the line raises its version rather than resetting it, so a guard that watched the old
// line sees a change.
void CoreState::rewind() {
  pointer = 0;
  loop_counters.fill(1);
  held_exit_pointer = -1;
  clock = 0;
  idle = false;
  line.clear();
}

void ProgressGuard::observe(const CoreState &core, const LoopCounters &counters) {
  // A move of the clock or the line makes earlier states irrelevant, so the search for a cycle
  // starts afresh from here. Handing something out does not count as a move: a jump cycle around
  // instructions of zero duration is still refused.
  if (!armed_ || core.clock != clock_ || core.line.version() != line_version_) {
    armed_ = true;
    clock_ = core.clock;
    line_version_ = core.line.version();
    saved_pointer_ = core.pointer;
    saved_counters_ = counters;
    power_ = 1;
    lam_ = 0;
    still_steps_ = 0;
    return;
  }
  // Loops that send each other back (each pass moves a counter, so no state
  // repeats) could keep the walk still for as long as their counts allow.
  if (++still_steps_ > kMaxStillSteps)
    fail(WalkError::Kind::NoProgress,
         "The walk makes no progress: more than " + std::to_string(kMaxStillSteps) +
             " steps through the program without moving the clock or the trigger line (last at position " +
             std::to_string(core.pointer) + ")");
  // Position and counters together are compared, because returning to a position with a changed
  // counter is ordinary loop progress.
  if (core.pointer == saved_pointer_ && counters == saved_counters_) {
    std::string listed;
    for (std::int64_t c : counters) listed += (listed.empty() ? "" : ", ") + std::to_string(c);
    fail(WalkError::Kind::NoProgress,
         "The walk makes no progress: it comes back to position " + std::to_string(core.pointer) +
             " with loop counters " + listed + " without moving the clock or the trigger line");
  }
  // The saved state is replaced after 1, 2, 4, 8... steps. A cycle of 3 states is too long for the
  // window of 2 but is caught within the window of 4, once the saved state lies on the cycle.
  if (++lam_ == power_) {
    saved_pointer_ = core.pointer;
    saved_counters_ = counters;
    power_ *= 2;
    lam_ = 0;
  }
}

// Settles the previous emission first, then runs step for the next one. Anything thrown on the way
// ends the walk, and later calls return End.
Emission Walk::next(CoreState &core, Host &host) {
  if (phase_ == Phase::Over) return Emission{};
  try {
    if (phase_ == Phase::Fresh) {
      if (host.sequence_length() == 0) fail(WalkError::Kind::Value, "Sequence is empty or not defined");
      if (host.jump_map_empty()) fail(WalkError::Kind::Value, "Jump target is empty or not defined");
      // The length is read once, at the first call, and bounds the whole walk.
      length_ = host.sequence_length();
      if (core.pointer < 0) fail(WalkError::Kind::Value, "Invalid current_pointer or sequence length");
      phase_ = Phase::Running;
    } else if (phase_ == Phase::Holding) {
      if (core.pointer != left_pointer_) {  // moved by someone else: not a cycle of this walk
        guard_.disarm();
        last_pass_.set = false;
      }
      // A told duration serves one emission only and is cleared before the checks, so it cannot be
      // applied to the next one.
      const std::int64_t d = told_ ? *told_ : host.handed_out_duration();
      told_.reset();
      if (d < 0)
        fail(WalkError::Kind::Value, "Negative duration " + std::to_string(d) + " of the instruction at position " +
                                         std::to_string(core.pointer));
      // d is known to be non-negative here, so kMax - d cannot overflow. Clock and pointer are
      // both checked before either changes.
      if (core.clock > kMax - d) fail(WalkError::Kind::Overflow, "The clock passes the simulator's time range");
      if (core.pointer == kMax) fail(WalkError::Kind::Overflow, "Invalid current_pointer or sequence length");
      core.clock += d;
      core.pointer += 1;
      // The loop exit has now been moved past, so reaching that loop again at the same clock tests
      // its count normally.
      core.held_exit_pointer = -1;
      phase_ = Phase::Running;
    }
    Emission e = step(core, host);
    if (e.kind == Emission::Kind::End) {
      phase_ = Phase::Over;
    } else {
      phase_ = Phase::Holding;
      // Remembered so that the next call can tell whether the pointer was changed from outside in
      // between.
      left_pointer_ = core.pointer;
      ++handed_out_;
    }
    return e;
  } catch (...) {
    phase_ = Phase::Over;
    throw;
  }
}

// One loop pass that sent the walk back without handing anything out or
// moving the clock or the triggers repeats identically: the remaining
// passes are skipped when the count is known, and a loop that would repeat
// such a pass for ever is a failure.
bool Walk::skip_idle_passes(const CoreState &core, Host &host, int reg, std::int64_t &counter) {
  // The pass counts as idle only if the same loop sent the walk back last time with a counter one
  // lower, and clock, line version and emission count have not changed since.
  bool idle_pass = last_pass_.set && last_pass_.reg == reg && last_pass_.position == core.pointer &&
                   last_pass_.clock == core.clock &&
                   last_pass_.line_version == core.line.version() && last_pass_.handed_out == handed_out_ &&
                   last_pass_.counter + 1 == counter;
  // Recorded before the caller raises the counter, which is why the test above adds 1 to the
  // stored value.
  last_pass_ = Pass{true, reg, core.pointer, core.clock, counter, core.line.version(), handed_out_};
  if (!idle_pass) return false;
  LoopCount c = host.loop_count();
  if (c.kind == LoopCount::Kind::Unbounded)
    fail(WalkError::Kind::NoProgress, "The walk makes no progress: the loop at position " +
                                          std::to_string(core.pointer) +
                                          " repeats for ever without moving the clock or the trigger line");
  if (c.kind == LoopCount::Kind::Exact && c.value > counter) {
    // With a count of 1000, the pass at counter 1 is recorded and the one at counter 2 is found
    // idle. The counter jumps to 1000, the body is walked once more, and 1000 > 1000 then fails.
    counter = c.value;  // the loop exits at its next test
    return true;
  }
  return false;
}

// Loops until something must be handed out or the pointer reaches length_. In the cases below,
// continue goes to the next turn of this while loop, not just out of the switch.
Emission Walk::step(CoreState &core, Host &host) {
  while (core.pointer < length_) {
    guard_.observe(core, core.loop_counters);
    // Comes before the role is acted on, so that a wait searches the line as it stands after this
    // call.
    host.lay_out_triggers();
    host.load(core.pointer);
    switch (host.role()) {
      case Role::Wait: {
        std::optional<std::int64_t> d = host.time_to_next_trigger(core.clock);
        if (!d) fail(WalkError::Kind::NoTrigger, missing_trigger_message(core));
        // The clock is not moved here; the wait's length is added by the next call of Walk::next,
        // like any other duration.
        return Emission{Emission::Kind::Wait, *d};
      }
      case Role::Branch:
        continue;  // stands still: the progress guard ends it
      case Role::Loop: {
        // The counter was already reset to 1 at the exit, so testing the count again would start
        // the whole loop over.
        if (core.held_exit_pointer == core.pointer && core.held_exit_clock == core.clock)
          return Emission{Emission::Kind::Instruction, 0};  // left already: handed out again as it was
        int reg = host.loop_register();
        if (!is_loop_register(reg))
          fail(WalkError::Kind::Value, loop_register_refusal(std::to_string(reg) + " of the loop at position " +
                                                             std::to_string(core.pointer)));
        // A reference into the core, so passes made so far carry over to a later walk.
        std::int64_t &counter = core.loop_counters[static_cast<std::size_t>(reg)];
        const std::optional<bool> goes_on = loop_goes_on(host.loop_count(), counter);
        // The host's own comparison is asked only when the count could not be placed against the
        // counter.
        if (goes_on ? *goes_on : host.loop_count_exceeds(counter)) {
          std::int64_t target = host.target_position(length_);
          // The host answers length_ for an unknown target, so this test refuses it too. It runs
          // before the counter changes.
          if (target >= length_ || target < 0) invalid_target();
          if (!skip_idle_passes(core, host, reg, counter)) {
            if (counter == kMax) fail(WalkError::Kind::Overflow, "The loop counter passes its range");
            counter += 1;
          }
          core.pointer = target;
          continue;
        }
        // Ready for the next entry into this loop, or into another loop that uses the same
        // register.
        counter = 1;
        last_pass_.set = false;
        core.held_exit_pointer = core.pointer;
        core.held_exit_clock = core.clock;
        return Emission{Emission::Kind::Instruction, 0};
      }
      case Role::Jump: {
        if (!host.is_immediate_jump()) continue;  // stands still: the progress guard ends it
        std::int64_t target = host.target_position(length_);
        if (target >= length_ || target < 0) invalid_target();
        core.pointer = target;
        continue;
      }
      case Role::Ignore:
        core.pointer += 1;
        continue;
      case Role::Normal:
        return Emission{Emission::Kind::Instruction, 0};
    }
  }
  // Reached when the pointer is at or past the end, including on a walk started there; the default
  // Emission is End.
  core.idle = true;
  return Emission{};
}

}  // namespace velmora::simulator
