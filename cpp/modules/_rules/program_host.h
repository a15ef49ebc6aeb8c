// The rules' Host over the program of one pass run: the kernel's own
// instructions (and the group copies the timing rule makes) are Python
// objects read and written through the rules module's host; the filler the
// rules add stays a record of the host's pass program
// (runtime/ir/pass_program.h) until something asks of it what only the made
// object can answer; the group lists of the copies stay the program's lists.
// A record answers by itself what every object of its class would answer
// (its kernel, None; its timing; a delay's new width; that its tag, never
// read yet, equals no text) while its class is the IR module's own, unpatched.
// When every rule ran, the program itself is handed on.
#pragma once

#include <unordered_map>

#include "rules_host.h"

namespace velmora::bind::rules {

namespace py = pybind11;
using engine::List;
using engine::Ref;

// Keeps, as the module loads, one object of each filler class and what each
// class finds for the names that decide how its objects are made.
void keep_filler_classes();

class ProgramHost : public RulesHost {
 public:
  ProgramHost();

  // The rule object being run (enable is read and set on it).
  PyObject *rule = nullptr;
  // What order_sub does for the rule being run.
  std::function<void(Ref, const engine::SubArgs &)> sub_walk;

  // The handle of the object for `r`: `r` itself, or the object made for a filler.
  Ref real(Ref r);
  // The group list of a copy kept in the program, or null for any other owner.
  const List *kept_sub(Ref owner) { return program().kept_sub(owner); }
  // Every copy's kept group list set on it as a list of objects.
  void give_subs() { program().give_subs(); }
  // The objects of `items`, as a new list.
  py::list objects(const List &items) { return program().objects(items); }

  // ---- Host ----
  std::uint32_t bits(Ref r) override;
  engine::Cycles count(Ref r, engine::Count c) override;
  Ref get(Ref r, engine::Field f) override;
  bool is_none(Ref r) override { return program().filler(r) ? false : RulesHost::is_none(r); }
  bool field_is_none(Ref r, engine::Field f) override;
  bool wait_is_zero(Ref r) override { return RulesHost::wait_is_zero(real(r)); }
  std::int64_t length(Ref r) override { return RulesHost::length(real(r)); }
  void sub(Ref owner, List &out) override;
  std::uintptr_t identity(Ref r) override;
  bool equal(Ref a, Ref b) override;
  [[noreturn]] void refuse_count(Ref item, const char *what, engine::Cycles v) override {
    RulesHost::refuse_count(real(item), what, v);
  }
  void set_count(Ref r, engine::Count c, engine::Cycles v) override { RulesHost::set_count(real(r), c, v); }
  bool stagger_wait_time(Ref r, engine::Cycles v) override { return RulesHost::stagger_wait_time(real(r), v); }
  void unstagger(Ref r) override { RulesHost::unstagger(real(r)); }
  void set_delay_cycles(Ref d, std::int64_t cycles) override;
  void set_wait_time_value(Ref r, Ref value) override { RulesHost::set_wait_time_value(real(r), real(value)); }
  void set(Ref r, engine::Field f, Ref value) override {
    RulesHost::set(real(r), f, value == engine::kNone ? value : real(value));
  }
  void set_envelope_slice(Ref r, std::int64_t a, std::int64_t b) override { RulesHost::set_envelope_slice(real(r), a, b); }
  void mark_trigger_start(Ref r) override { RulesHost::mark_trigger_start(real(r)); }
  void fill_sub(Ref owner, const List &items) override;
  void new_sub(Ref owner, const List &items) override;
  Ref copy_owner(Ref owner) override;
  Ref make(engine::Make what, Ref line_of, std::int64_t cycles, Ref link) override;
  void make_nops(std::int64_t n, Ref line_of, List &out) override;
  bool overridden(engine::Handler) override { return false; }
  void call_handler(engine::Handler h, Ref item, List &out) override { RulesHost::call_handler(h, real(item), out); }
  void order_sub(Ref owner, const engine::SubArgs &args) override { sub_walk(owner, args); }
  void set_enable() override;
  bool enabled() override;

 private:
  // The tags of records handed out before anyone read them: the stand-in's
  // handle -> the record (then the handle of the tag, once read).
  std::unordered_map<Ref, Ref> unseen_tags_;
  // The rules' bits of each filler class's records (0: not asked yet).
  std::uint32_t record_rule_bits_[8] = {};
  // The record of `r` when it can answer for itself (not made, its class plain).
  const stagerun::Filler *answering(Ref r);
  List real_items(const List &items);
  // Reads the line of the item a filler follows, as the factory call would.
  void read_line(Ref line_of);
  // A new filler record.
  Ref record(engine::Make what, Ref line_of, std::int64_t cycles, Ref link);
};

}  // namespace velmora::bind::rules
