// A rules Host over plain C++ objects: each instruction is a record with its
// category bits, timing counts, fields and sub-list; whatever the engine
// makes is recorded, so a test reads the program the rules left.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/rules/program.h"

namespace velmora::coretest {

using namespace velmora::rules;

// Stands in for the rules engine's view of a program by keeping all objects in one growing vector,
// where a Ref is simply an index. A test adds instructions and values, lets the engine read and
// change them through the Host overrides, then inspects the records by Ref or by name. Objects the
// engine makes or copies go to the end of the same vector, so a Ref stays good for the host's
// life, while a reference to a record lasts only until the next one is added. Calls these tests
// don't expect throw.
struct FakeObj {
  std::string name;
  std::uint32_t bits = 0;
  Cycles wait_time, overhead, real_wait_time, irhead;
  Ref kernel = kNone, tag = kNone, trig_source = kNone, b_width = kNone;
  List sub;
  bool is_none_value = false;  // the None value
  Make made{};                 // what the engine made this as (when `was_made`)
  bool was_made = false;
  Ref link = kNone;
  std::int64_t cycles = 0;  // a made delay's width, or one set by set_delay_cycles
};

// A rule refused a count that must be whole.
struct Refused {
  // Not derived from std::exception, so a test has to catch this type itself; otherwise the runner
  // reports an exception of an unknown type.
  std::string what;
};

class FakeRulesHost : public Host {
 public:
  std::vector<FakeObj> objs;
  Cycles jump_overhead = Cycles::of(1), nop_wait = Cycles::of(1);
  std::uint32_t nop_bits = kIR | kPre | kNop, delay_bits = kIR | kFix | kDelay;
  int fills = 0;  // calls of fill_sub

  FakeRulesHost() {
    // This is the first record, so None is Ref 0 and a test's own objects start at 1.
    none_ = value("None");
    objs.at(none_).is_none_value = true;
  }

  Ref add(FakeObj o) {
    objs.push_back(std::move(o));
    return static_cast<Ref>(objs.size() - 1);
  }
  // An instruction with the given bits and wait_time/overhead (whole counts).
  Ref ins(const std::string &name, std::uint32_t bits, std::int64_t wait, std::int64_t over = 0) {
    FakeObj o;
    o.name = name;
    o.bits = bits | kIR;
    o.wait_time = Cycles::of(wait);
    o.overhead = Cycles::of(over);
    // The kernel is stored before the instruction, so each call adds two records: on a fresh host
    // the first call puts the kernel at 1 and returns 2.
    o.kernel = value("kernel");
    return add(o);
  }
  // A plain value (a tag, a kernel).
  Ref value(const std::string &name) {
    FakeObj o;
    o.name = name;
    return add(o);
  }
  Ref none() const { return none_; }
  // Don't hold the result across ins, value, add, make or copy_owner: growth of the vector may
  // move the records.
  FakeObj &operator[](Ref r) { return objs.at(r); }
  std::vector<std::string> names(const List &l) const {
    std::vector<std::string> out;
    for (Ref r : l) out.push_back(objs.at(r).name);
    return out;
  }

  // ---- Host ----
  std::uint32_t bits(Ref r) override { return objs.at(r).bits; }
  Cycles count(Ref r, Count c) override {
    const FakeObj &o = objs.at(r);
    switch (c) {
      case Count::wait_time: return o.wait_time;
      case Count::overhead: return o.overhead;
      case Count::real_wait_time: return o.real_wait_time;
      case Count::irhead: return o.irhead;
    }
    return o.wait_time;
  }
  Ref get(Ref r, Field f) override {
    const FakeObj &o = objs.at(r);
    Ref v = f == Field::kernel ? o.kernel : f == Field::tag ? o.tag : f == Field::trig_source ? o.trig_source : o.b_width;
    // An unset field reads as the None object, so the engine gets a Ref it can look up and not
    // kNone.
    return v == kNone ? none_ : v;
  }
  bool is_none(Ref r) override { return r == kNone || objs.at(r).is_none_value; }
  bool wait_is_zero(Ref r) override { return compare(objs.at(r).wait_time, Cycles::of(0)) == 0; }
  std::int64_t length(Ref) override { return 0; }
  void sub(Ref owner, List &out) override {
    const List &s = objs.at(owner).sub;
    // Appends to what `out` already holds; nothing is cleared first.
    out.insert(out.end(), s.begin(), s.end());
  }
  std::uintptr_t identity(Ref r) override { return r; }
  Cycles half_pre_step() override { return Cycles::of(1); }
  // Two values with the same name are equal though their identities differ, so the kernels that
  // ins gives all compare equal.
  bool equal(Ref a, Ref b) override { return a == b || objs.at(a).name == objs.at(b).name; }
  [[noreturn]] void refuse_count(Ref, const char *what, Cycles) override { throw Refused{what}; }

  void set_count(Ref r, Count c, Cycles v) override {
    FakeObj &o = objs.at(r);
    (c == Count::wait_time ? o.wait_time : c == Count::overhead ? o.overhead : c == Count::real_wait_time ? o.real_wait_time : o.irhead) = v;
  }
  bool stagger_wait_time(Ref r, Cycles v) override {
    // Kept as a plain wait_time with no mark of the stagger; unstagger therefore leaves this value
    // in place.
    objs.at(r).wait_time = v;
    return true;
  }
  void unstagger(Ref) override {}
  void set_delay_cycles(Ref delay, std::int64_t cycles) override {
    objs.at(delay).cycles = cycles;
    // The width is mirrored into wait_time so that count and wait_is_zero see the new delay too.
    objs.at(delay).wait_time = Cycles::of(cycles);
  }
  void set_wait_time_value(Ref, Ref) override { throw std::logic_error("not used by these tests"); }
  void set(Ref r, Field f, Ref value) override {
    FakeObj &o = objs.at(r);
    (f == Field::kernel ? o.kernel : f == Field::tag ? o.tag : f == Field::trig_source ? o.trig_source : o.b_width) = value;
  }
  void set_envelope_slice(Ref, std::int64_t, std::int64_t) override { throw std::logic_error("not used by these tests"); }
  void mark_trigger_start(Ref) override { throw std::logic_error("not used by these tests"); }
  void fill_sub(Ref owner, const List &items) override {
    // Only this call is counted, not new_sub, so a test can tell a list filled in place from a
    // replaced one.
    ++fills;
    objs.at(owner).sub = items;
  }
  void new_sub(Ref owner, const List &items) override { objs.at(owner).sub = items; }
  Ref copy_owner(Ref owner) override {
    // Copied by value because add may move the records. The copy keeps bits, counts and fields but
    // has an empty sub-list, and its changed name ("x" gives "x'") makes it unequal to the
    // original.
    FakeObj o = objs.at(owner);
    o.name += "'";
    o.sub.clear();
    return add(o);
  }
  Ref make(Make what, Ref line_of, std::int64_t cycles = 0, Ref link = kNone) override {
    // Indexed by the enumerator's number, so the order here must follow that of Make.
    static const char *const kNames[] = {"nop", "delay", "wait_ddr", "head_wait", "jump", "stop"};
    FakeObj o;
    o.name = kNames[static_cast<int>(what)];
    o.made = what;
    o.was_made = true;
    o.link = link;
    o.cycles = cycles;
    o.bits = what == Make::nop ? nop_bits : what == Make::delay ? delay_bits : kIR | kFix;
    o.wait_time = what == Make::delay ? Cycles::of(cycles) : what == Make::nop ? nop_wait : Cycles::of(1);
    o.overhead = what == Make::jump ? jump_overhead : Cycles::of(1);
    // The vector's size makes each tag's name differ, which keeps equal from matching two made
    // objects' tags. With 5 records, a nop gets the tag "nop-tag-5" at Ref 5 and itself becomes
    // Ref 6.
    o.tag = value(o.name + "-tag-" + std::to_string(objs.size()));  // one tag per object
    (void)line_of;
    return add(o);
  }
  void make_nops(std::int64_t n, Ref line_of, List &out) override {
    // A count of zero or less adds nothing.
    for (std::int64_t i = 0; i < n; ++i) out.push_back(make(Make::nop, line_of));
  }
  bool overridden(Handler) override { return false; }
  void call_handler(Handler, Ref, List &) override { throw std::logic_error("no handler is overridden"); }
  void order_sub(Ref, const SubArgs &) override {}
  void set_enable() override { enabled_ = true; }
  bool enabled() override { return enabled_; }

 private:
  Ref none_ = kNone;
  bool enabled_ = false;
};

}  // namespace velmora::coretest
