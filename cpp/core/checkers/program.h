// The IR checkers' view of an ordered, grouped program and the access
// interface (Host) through which the checker engines read instruction values
// and report findings. Pure C++: the host decides how a value is read (C++
// for the package's own classes, the interpreter for anything else) and how
// an entry is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ir/kinds.h"

namespace velmora::checkers {

// Structural categories of an item: the IR runtime's bits.
using Cat = ir::Cat;
using enum ir::Cat;

// The instruction classes the checkers single out; an item carries the bit of
// every one of them it is an instance of (a subclass counts).
enum Kind : std::uint32_t {
  kNop = 1u << 0,
  kDelay = 1u << 1,
  kWait = 1u << 2,
  kWaitTrig = 1u << 3,
  kFrameRst = 1u << 4,
  kCapture = 1u << 5,
  kPlayImm = 1u << 6,
  kFrame = 1u << 7,
  kEnvelope = 1u << 8,
};

struct Item {
  std::uint32_t cats = 0;
  std::uint32_t kinds = 0;
  bool is(Kind k) const { return (kinds & k) != 0; }
  bool in(Cat c) const { return (cats & c) != 0; }
  // Filler that never separates two instructions for the neighbour checks.
  bool filler() const { return (kinds & (kNop | kDelay)) != 0; }
};

// One list that a check walks: the top level (id 0) or the ir_sub of a group.
struct ListView {
  int id = 0;
  std::span<const Item> items;
  std::size_t size() const { return items.size(); }
};

// The top level and, for every top-level group owner, its group (read only
// when the check looks into groups).
struct Program {
  std::vector<Item> top;
  std::vector<std::vector<Item>> groups;  // group g is list g + 1
  std::vector<int> group_of;              // per top-level position: g, or -1
  ListView top_view() const { return {0, top}; }
  // The group of the top-level item at `pos`; an empty view when it has none.
  ListView group(std::size_t pos) const {
    int g = pos < group_of.size() ? group_of[pos] : -1;
    if (g < 0) return {-1, {}};
    return {g + 1, groups[static_cast<std::size_t>(g)]};
  }
};

// What a finding is; message, error class and code are in findings.h.
enum class Finding {
  overlap,           // "Instructions can not arrange"
  envelope_peak,     // "Envelope amplitude is more than 1"
  envelope_total,    // "The total length of the envelope is more than 131072 points"
  frame_freq,        // "Additional frequencies exceed 10GHz"
  play_amp,          // "Play-Wave has a playback amplitude of more than 1"
  play_length,       // "The play-wave length is less than 2"
  drst,              // "drst position is wrong"
  capture_width,     // "capi acq_time is not divisible"
  ir_number,         // "The number of instructions exceeds " + the limit
  two_capture,       // "Two consecutive capture is forbidden"
  empty_wtg,         // "There must be a 'play' between two 'wait_for_trig' statements."
  wait_time,         // "instructions can not arrange"
};

// A cycle count as the host holds it: a plain 64-bit value, or (obj >= 0) a
// value only the host can compute with (a big or non-integral number).
struct Num {
  std::int64_t v = 0;
  std::int32_t obj = -1;
  static Num of(std::int64_t x) { return {x, -1}; }
  bool plain() const { return obj < 0; }
};

// The index error of the wait-time functions ("Index out of bounds").
struct IndexOutOfBounds {};

class Host {
 public:
  virtual ~Host() = default;
  // Timing members of the item at `pos` of list `list`.
  virtual Num wait_time(const ListView &list, std::size_t pos) = 0;
  virtual Num overhead(const ListView &list, std::size_t pos) = 0;
  virtual Num irhead(const ListView &list, std::size_t pos) = 0;
  // Arithmetic and comparisons as the interpreter does them.
  virtual Num add(Num a, Num b) = 0;
  virtual Num sub(Num a, Num b) = 0;
  virtual bool greater(Num a, Num b) = 0;
  virtual bool less(Num a, Num b) = 0;
  // int(a) < limit (truncation toward zero).
  virtual bool trunc_less(Num a, std::int64_t limit) = 0;

  // Value limits of single instructions; each is true for a violation.
  virtual bool play_amp_over(const ListView &list, std::size_t pos) = 0;      // amp above 32767
  virtual bool capture_misaligned(const ListView &list, std::size_t pos) = 0;  // width not n x 16 ns
  virtual bool frame_freq_over(const ListView &list, std::size_t pos) = 0;     // freq above 1e10
  // An envelope definition: its length (len()) and whether its peak is above 1.
  struct Envelope {
    std::int64_t length = 0;
    bool peak_over = false;
  };
  virtual Envelope envelope(const ListView &list, std::size_t pos) = 0;
  // count > the checker's max_ir_number.
  virtual bool count_over_limit(std::int64_t count) = 0;
  // The EmptyWtgChecker flag, on the checker object.
  virtual void set_enable() = 0;
  virtual bool enabled() = 0;

  // Record a finding for the item at `pos` of `list` (nothing when pos is
  // past the end).
  virtual void report(Finding f, const ListView &list, std::size_t pos) = 0;
  // Record the overlap finding of a window that runs on over a trigger-wait
  // group: at its owner (`pos`), which must last `need` cycles (its
  // wait_time) for what follows to fit.
  virtual void report_window(const ListView &list, std::size_t pos, Num need) {
    (void)need;
    report(Finding::overlap, list, pos);
  }
  // Record a finding of the program's size against its limit (ir_number,
  // envelope_total), with the size `found`; the item at `pos` only anchors
  // the entry, the finding belongs to no single statement.
  virtual void report_size(Finding f, const ListView &list, std::size_t pos, std::int64_t found) {
    (void)found;
    report(f, list, pos);
  }
};

}  // namespace velmora::checkers
