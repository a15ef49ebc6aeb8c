// The ordering rules' view of an IR program: instruction handles, category
// bits and the access interface (Host) through which every rule engine reads
// and writes instructions and makes new ones. The engines are pure C++; the
// extension module supplies a Host that reaches the Python objects.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ir/filler_table.h"
#include "core/ir/kinds.h"
#include "core/rules/cycles.h"

namespace velmora::rules {

// A handle of an object that the host keeps alive for the whole call (an
// instruction, a sub-list owner, a value such as a kernel). kNone is "no object".
using Ref = std::uint32_t;
inline constexpr Ref kNone = 0xFFFFFFFFu;
using List = std::vector<Ref>;

// Category bits: the IR runtime's (a subclass carries the bits of its bases).
using enum ir::Cat;

// Beside them, in the same word, the kind bits of the few concrete classes
// that the rules single out (clear of every category bit).
enum KindBits : std::uint32_t {
  kEnvelope = 1u << 16,           // IREnvelope
  kWait = 1u << 17,               // IRWait
  kWaitTrig = 1u << 18,           // IRWaitTrig
  kTimingPlaceholder = 1u << 19,  // IRTimingPlaceholder
  kTrigger = 1u << 20,            // IRTrigger or IRTriggerConfigure
  kNop = 1u << 21,                // IRNop
  kDelay = 1u << 22,              // IRDelay
  kWaitDDR = 1u << 23,            // IRWaitDDR
  kLoop = 1u << 24,               // IRNativeLoop: a hardware loop's back jump
};

// Timing fields, read as numbers of cycles (an int or a float).
enum class Count : std::uint8_t { wait_time, overhead, real_wait_time, irhead };

// Object fields, read and written as values the rule does not interpret.
enum class Field : std::uint8_t { kernel, tag, trig_source, b_width };

// The expansion handlers of the timing rule, which a subclass may override.
enum class Handler : std::uint8_t { preir, unfixir, overlapir, fixir, reconstitutionir };

// What a rule's call on a sub-list receives besides the list.
struct SubArgs {
  bool wait_trig = false;  // the waveform-memory play rule
  Ref trig_source = kNone;
};

// Filler and closing instructions the rules make: the kinds of the filler
// table (core/ir/filler_table.h).
using Make = ir::Filler;

// The IR class each is an object of (the filler table's).
constexpr ir::Kind made_kind(Make m) { return ir::filler(m).kind; }

class Host {
 public:
  virtual ~Host() = default;

  // ---- reading --------------------------------------------------------------
  virtual std::uint32_t bits(Ref r) = 0;
  // An int or a float; a value that is neither fails with a type error.
  virtual Cycles count(Ref r, Count c) = 0;
  // A field as a held value.
  virtual Ref get(Ref r, Field f) = 0;
  virtual bool is_none(Ref r) = 0;
  // Whether field `f` of `r` is None: is_none(get(r, f)), which a host may
  // answer without holding the value.
  virtual bool field_is_none(Ref r, Field f) { return is_none(get(r, f)); }
  // wait_time == 0, compared as the interpreter compares.
  virtual bool wait_is_zero(Ref r) = 0;
  // The element count of an envelope.
  virtual std::int64_t length(Ref r) = 0;
  // The items of an owner's ir_sub.
  virtual void sub(Ref owner, List &out) = 0;
  // The object's identity (equal for two handles of one object).
  virtual std::uintptr_t identity(Ref r) = 0;
  // HalfPreIR.WAIT_TIME, read from the class at each use.
  virtual Cycles half_pre_step() = 0;
  // Whether two values are equal, as the interpreter compares them.
  virtual bool equal(Ref a, Ref b) = 0;
  // Refuses `value`, a count worked out for `item` that must be whole
  // (`what` names its use), with a type error.
  [[noreturn]] virtual void refuse_count(Ref item, const char *what, Cycles value) = 0;

  // ---- writing --------------------------------------------------------------
  virtual void set_count(Ref r, Count c, Cycles v) = 0;
  // Staggers wait_time to v, remembering the value it had before the first
  // staggering; false (and nothing changed) when the instruction's
  // wait_time cannot be set.
  virtual bool stagger_wait_time(Ref r, Cycles v) = 0;
  // Puts back the wait time a staggering left, if it is still the staggered
  // value (a later run then times the instruction as the first run did).
  virtual void unstagger(Ref r) = 0;
  // Makes a delay `cycles` long (its width cycles * 4 ns), in place.
  virtual void set_delay_cycles(Ref delay, std::int64_t cycles) = 0;
  // Sets wait_time to the held value, unconverted.
  virtual void set_wait_time_value(Ref r, Ref value) = 0;
  virtual void set(Ref r, Field f, Ref value) = 0;
  virtual void set_envelope_slice(Ref r, std::int64_t start, std::int64_t stop) = 0;
  // mode |= 1.
  virtual void mark_trigger_start(Ref play) = 0;
  // Replaces the contents of the owner's own ir_sub list.
  virtual void fill_sub(Ref owner, const List &items) = 0;
  // Gives the owner a new ir_sub list holding `items`.
  virtual void new_sub(Ref owner, const List &items) = 0;

  // ---- making ---------------------------------------------------------------
  // A copy of an owner (same class and fields) with a new, empty ir_sub.
  virtual Ref copy_owner(Ref owner) = 0;
  // A new instruction. `line_of`: the instruction whose line it takes (kNone:
  // line 0). `cycles`: the delay's width in cycles. `link`: the jump's target,
  // or the instruction whose kernel the head wait takes.
  virtual Ref make(Make what, Ref line_of, std::int64_t cycles = 0, Ref link = kNone) = 0;
  // n new IRNop with the line of `line_of`, appended to out.
  virtual void make_nops(std::int64_t n, Ref line_of, List &out) = 0;

  // ---- the rule object --------------------------------------------------------
  // Whether a handler of the timing rule is overridden, and calling it
  // through the object (its returned items are appended to out).
  virtual bool overridden(Handler h) = 0;
  virtual void call_handler(Handler h, Ref item, List &out) = 0;
  // The rule's own call on an owner's sub-list (through the object when the
  // rule's order_ins is overridden); the rule decides what it does with it.
  virtual void order_sub(Ref owner, const SubArgs &args) = 0;
  // The waveform-memory play rule's flag on the rule object.
  virtual void set_enable() = 0;
  virtual bool enabled() = 0;
};

// A count worked out for `item` as a whole number; the host refuses any
// other value (`what` names the count's use in the message).
std::int64_t whole_count(Host &h, Ref item, const char *what, Cycles v);

}  // namespace velmora::rules
