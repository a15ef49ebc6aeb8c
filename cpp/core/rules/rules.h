// The ordering rules as pure C++ over the Host interface of program.h. Each
// function is one pass over the list it is given (plus one over each
// sub-list where the rule descends); the binding decides which list object
// the Python caller gets back.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/ir/filler_table.h"
#include "core/rules/program.h"

namespace velmora::rules {

// ---- preparation ----
// Envelopes first, each laid out in envelope memory from the next 32-sample
// boundary; then every other item in its order.
List envelope_rule(Host &h, const List &in);
inline constexpr std::int64_t kEnvelopeBlock = 32;
// Stable partition: PreIR items first.
List preconfig_rule(Host &h, const List &in);
// Gives `kernel` to every item without one; owners are left alone and their
// sub-lists handed to Host::order_sub.
void kernel_rule(Host &h, const List &in, Ref kernel);
// Leaves out every IRWait whose wait_time is 0.
List witi_rule(Host &h, const List &in);
// Sets wait_time of every IRWaitTrig to `align` (unconverted).
void wtg_align(Host &h, const List &in, Ref align);

// ---- grouping ----
// Groups every later non-PreIR, non-owner item under the owner before it.
// Items of this list that an owner's ir_sub already holds (a previous run's
// grouping) are taken out of it first, so a second run groups the same way.
List branch_rule(Host &h, const List &in);
// Width, trigger mark and source of the waveform-memory plays; owners'
// sub-lists go to Host::order_sub.
void play_ddr_rule(Host &h, const List &in, Ref b_width, bool wait_trig, Ref trig_source);

// ---- timing ----
using Runs = std::vector<std::vector<std::size_t>>;
Runs overlap_runs(Host &h, const List &in);
// Sorts the overlap runs of every top-level owner's ir_sub, in place.
void order_overlap(Host &h, const List &top);
// Sorts the runs of one list by decreasing wait_time; in a run that holds a
// hardware loop, each stretch between jumps, loops and labels by itself
// (those keep their places). True when it moved anything.
bool sort_runs(Host &h, List &items);
// Puts back the wait times that a previous run's staggering left on the
// trigger instructions of the top level and of every group.
void unstagger(Host &h, const List &top);
// What each instruction of one list covers of the wait of the instruction
// before it: its overhead, or, when it overlaps, its wait_time; in a stretch
// of overlap instructions that holds a hardware loop, the cycles until the
// last of the stretch's waits from it on has run (each is issued after the
// overhead of the one before); in a stretch right after a fixed-time
// instruction whose window its waits would overrun (a member shorter than its
// overhead plus what follows it), with `room_to_close`, the same span, ending
// with the overhead of the fixed-time instruction after the stretch. Reads
// the spans when made.
class Cover {
 public:
  Cover(Host &h, const List &in, bool room_to_close = false);
  Cover(const Cover &) = delete;
  Cover &operator=(const Cover &) = delete;
  // What in[index] covers (index < in.size()).
  Cycles of(std::size_t index) const;

 private:
  Host &h_;
  const List &in_;
  std::vector<std::optional<Cycles>> span_;  // empty when no stretch holds a loop
};
// real_wait_time along one list.
void order_process(Host &h, const List &in);
void order_process(Host &h, const List &in, const Cover &cover);
// real_wait_time of in[index - 1] from in[index] (1 <= index < size).
void real_wait_of_pair(Host &h, const List &in, std::size_t index);
void real_wait_of_pair(Host &h, const List &in, std::size_t index, const Cover &cover);
// Steps 3 and 4 of the timing rule on the top level: every list's real wait
// times and each non-empty group's owner against its first member; with room
// to close the window they run in (see Cover) unless the program plays
// waveform memory.
void real_wait_times(Host &h, const List &top);
// The expansion into filler. A fixed-time instruction's filler takes the
// delay form from kFixDelayFrom cycles on: a delay kFixDelayFrom cycles
// shorter, then kFixDelayNops IRNop.
inline constexpr std::int64_t kFixDelayFrom = 6;
inline constexpr std::int64_t kFixDelayNops = 4;
static_assert(kFixDelayFrom == ir::filler(ir::Filler::delay).overhead +
                                   kFixDelayNops * ir::filler(ir::Filler::nop).wait_time,
              "the fixed-time delay form (a delay kFixDelayFrom cycles short, then kFixDelayNops IRNop) must "
              "fill the whole wait: kFixDelayFrom = the delay's overhead + kFixDelayNops IRNop cycles "
              "(core/ir/filler_table.h)");
void insert_ir(Host &h, const List &top, List &out);
void append_preir(Host &h, Ref item, List &out);
void append_overlapir(Host &h, Ref item, List &out);
void append_fixir(Host &h, Ref item, List &out);
void append_unfixir(Host &h, Ref item, List &out);

// ---- labels and pre-timing ----
void retag_rule(Host &h, const List &in);
void half_pre_timing_rule(Host &h, const List &in);

// ---- closing ----
// The head wait to put at position 0, or kNone when the top level drives no trigger.
Ref trig_witi_rule(Host &h, const List &in);
// The program head and two IRNop, the list, the jump back to the head and
// three IRNop; the jump's issue cycles come out of the filler that ends the list.
List add_jump_rule(Host &h, const List &in);
List auto_stop_rule(Host &h, const List &in);

}  // namespace velmora::rules
