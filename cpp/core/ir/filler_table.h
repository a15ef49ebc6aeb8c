// The filler table: the one place the filler the ordering rules add to a
// program is described. For each kind of filler (no-operation, delay,
// waveform-memory wait, the head wait, the closing jump, stop) it gives the
// IR class it becomes, that class's `overhead` and `wait_time` (a fixed
// count, or read back from the width for the delay and the head wait) and
// the program line it prints.
//
// Everything that knows a filler reads it here: the IR structs of these six
// classes (cpp/modules/_ir/wait.cpp, jump.cpp) return the counts below as
// their members; the pass program's records, the rules' hosts, the checkers
// and the optimisers answer for a record from it without making its object;
// the translator writes a record's line with `filler_text`. Changing a
// filler's timing or text is one edit here (tests/ir/test_filler_table.py
// pins the table and names this file when it changes). Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ir/instruction_table.h"
#include "core/ir/timing_play_formulas.h"

namespace velmora::ir {

// The kinds of filler, in the table's order.
enum class Filler : std::uint8_t { nop, delay, wait_ddr, head_wait, jump, stop };

// How a filler's wait_time is known: a fixed count of its class, or read back
// from its width (round(width / 4 ns)).
enum class FillerWait : std::uint8_t { fixed, width };

// The shape of a filler's program line: none (the head wait prints nothing),
// its mnemonic alone, the mnemonic and its cycles ("<m> <cycles>"), the
// mnemonic and index 0 ("<m> $0": a filler jump belongs to no kernel).
enum class FillerText : std::uint8_t { none, bare, cycles, index0 };

struct FillerRecord {
  Filler what;
  std::string_view name;  // the filler's own name ("nop", "delay", ...), as the test hooks take it
  ir::Kind kind;      // the IR class it becomes
  std::int64_t overhead;
  FillerWait wait;
  std::int64_t wait_time;  // for FillerWait::fixed
  FillerText text;
};

inline constexpr FillerRecord kFillers[] = {
    // what               name         class                          overhead  wait_time                 text
    {Filler::nop,       "nop",       ir::Kind::IRNop,           1,        FillerWait::fixed, 1,     FillerText::bare},
    {Filler::delay,     "delay",     ir::Kind::IRDelay,         2,        FillerWait::width, 0,     FillerText::cycles},
    {Filler::wait_ddr,  "wait_ddr",  ir::Kind::IRWaitDDR,       1,        FillerWait::fixed, 3,     FillerText::bare},
    {Filler::head_wait, "head_wait", ir::Kind::IRWait,          0,        FillerWait::width, 0,     FillerText::none},
    {Filler::jump,      "jump",      ir::Kind::IRJumpImmNormal, 1,        FillerWait::fixed, 5,     FillerText::index0},
    {Filler::stop,      "stop",      ir::Kind::IRStop,          1,        FillerWait::fixed, 1,     FillerText::bare},
};
inline constexpr std::size_t kFillerCount = std::size(kFillers);

// The table is sound: row i is the filler of id i, each class has one row,
// and a class prints a mnemonic exactly when its filler has a line.
consteval bool filler_table_sound() {
  for (std::size_t i = 0; i < kFillerCount; ++i) {
    const FillerRecord &r = kFillers[i];
    if (static_cast<std::size_t>(r.what) != i) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kFillers[j].kind == r.kind) return false;
    const std::string_view m = nth_mnemonic(kInstructions[static_cast<std::size_t>(r.kind) - 1].mnemonics, 0);
    if (m.empty() != (r.text == FillerText::none)) return false;
  }
  return true;
}
static_assert(filler_table_sound(), "the filler table is out of order or names a class twice");

// The wait at the head of a program: 64 cycles, 256 ns (an IRWait of this width).
inline constexpr std::int64_t kHeadWaitCycles = 64;
inline constexpr double kHeadWaitSeconds = 2.56e-7;
static_assert(kHeadWaitSeconds == static_cast<double>(kHeadWaitCycles) * timing_play::kCycle);

// The record of a filler.
constexpr const FillerRecord &filler(Filler f) { return kFillers[static_cast<std::size_t>(f)]; }

// What the ordering rules' expansion into filler builds on, one instruction
// per cycle (core/rules/expand.cpp, closing.cpp): a wait of n cycles is sat
// out by n IRNop, each filling one cycle; a delay of c cycles fills c + 2
// (its overhead, then its wait), so the delay forms (a delay n - 6 then 4
// IRNop after a fixed-time instruction: kFixDelayFrom, kFixDelayNops in
// core/rules/rules.h; a delay n - 5 then 3 IRNop after a group owner:
// kOwnerDelayAbove in expand.cpp) come to n. A row changed here fails to
// compile until those counts change with it.
static_assert(filler(Filler::nop).overhead == 1 && filler(Filler::nop).wait == FillerWait::fixed &&
                  filler(Filler::nop).wait_time == 1,
              "IRNop must fill exactly one cycle: the rules' expansion (core/rules/expand.cpp, closing.cpp: "
              "make_nops(n) for a wait of n cycles, the nop counts of the delay forms kFixDelayNops and "
              "kOwnerDelayAbove) counts one cycle per IRNop; change those with this row");
static_assert(filler(Filler::delay).overhead == 2 && filler(Filler::delay).wait == FillerWait::width,
              "a delay of c cycles must fill c + 2: the rules' delay forms (kFixDelayFrom in core/rules/rules.h, "
              "kOwnerDelayAbove in core/rules/expand.cpp) subtract the delay's overhead and its IRNop from the "
              "wait; change those with this row");

// The record whose class is `k`, or null for a class no filler becomes.
constexpr const FillerRecord *filler_of_kind(ir::Kind k) {
  for (const FillerRecord &r : kFillers)
    if (r.kind == k) return &r;
  return nullptr;
}

// The record of class K, at compile time (for the IR structs; a class no
// filler becomes does not compile).
// (Found by index: a pointer compared with null is no constant expression
// under the undefined-behaviour sanitizer.)
constexpr std::size_t filler_index_of_kind(ir::Kind k) {
  for (std::size_t i = 0; i < kFillerCount; ++i)
    if (kFillers[i].kind == k) return i;
  return kFillerCount;
}

template <ir::Kind K>
consteval const FillerRecord &filler_record() {
  constexpr std::size_t i = filler_index_of_kind(K);
  static_assert(i < kFillerCount, "no filler becomes this class");
  return kFillers[i];
}

// The filler of a name of the table ("nop", "delay", ...); false for any other.
constexpr bool filler_named(std::string_view name, Filler &out) {
  for (const FillerRecord &r : kFillers)
    if (r.name == name) {
      out = r.what;
      return true;
    }
  return false;
}

// The width in seconds of a delay of `cycles` cycles, as the interpreter
// computes cycles * 4e-9 (the int converted to the nearest double first).
inline double delay_width(std::int64_t cycles) { return static_cast<double>(cycles) * timing_play::kCycle; }

// The cycles a delay made for `cycles` waits: its width read back as the
// delay reads it, round(width / 4 ns). False when the machine numbers cannot
// say (the caller asks the made object then).
bool delay_wait_cycles(std::int64_t cycles, std::int64_t &out) noexcept;

// The wait_time of the object a filler record of `what` (a delay of `cycles`
// cycles) becomes; false when the machine numbers cannot say.
bool filler_wait_time(Filler what, std::int64_t cycles, std::int64_t &out) noexcept;

// The mnemonic a filler's line starts with, from its class's record ("" for
// the head wait, whose class prints nothing).
std::string_view filler_mnemonic(Filler what) noexcept;

// Appends the line of the filler `what` (a delay of `cycles` cycles) to
// `out`, the text its made object's str() gives. False, with `out` as it was,
// when the machine numbers cannot say.
bool filler_text(Filler what, std::int64_t cycles, std::string &out);

}  // namespace velmora::ir
