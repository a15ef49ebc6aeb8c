// The rules' access to IR objects: the Host of the rule engines
// (core/rules/program.h) over the interpreter's objects. Every object the
// engine sees is held, by a strong reference, in the host's pass program
// (runtime/ir/pass_program.h) until the call ends; the engine keeps only
// the program's handles. This is the one place of the module that reads
// and writes IR objects and makes the filler: categories and kinds from the
// runtime's type cache, fields by the runtime's one read rule
// (runtime/ir/ir_read.h), timing members through its dispatch.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/rules/program.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/pass_program.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::rules {

namespace py = pybind11;
namespace engine = velmora::rules;  // the rule engines (core/rules)
using engine::Ref;
using engine::List;

// The IR module's classes and the names the rules use, made at module load
// (kept for the life of the process).
struct Shared {
  PyObject *ir_module = nullptr;
  PyObject *half_pre = nullptr;  // HalfPreIR, for WAIT_TIME
  // Interned names.
  PyObject *s_wait_time, *s_overhead, *s_real_wait_time, *s_irhead, *s_line, *s_width, *s_kernel, *s_tag, *s_trig_source,
      *s_b_width, *s_mode, *s_ir_sub, *s_envelope_slice, *s_enable, *s_WAIT_TIME, *s_order_ins, *s_stagger;
  PyObject *s_handlers[5];  // append_preir, append_unfixir, append_overlapir, append_fixir, append_reconstitutionir
  PyObject *zero = nullptr, *one = nullptr;
};
const Shared &shared();
void init_shared();

// The rules' own bits of each IR kind (rules_host.cpp).
extern const std::array<std::uint32_t, static_cast<std::size_t>(rt::Kind::count)> kRuleBitsByKind;

class RulesHost : public engine::Host {
 public:
  // `rule`: the rule object whose methods may be overridden (may be null).
  explicit RulesHost(PyObject *rule = nullptr) : rule_(rule), program_(std::make_unique<rt::PassProgram>()) {}

  // Holding objects and lists.
  Ref hold(PyObject *o) { return program_->hold(o); }  // borrowed in, held until the program goes
  Ref hold(py::object o) { return hold(o.ptr()); }
  // The object of `r` (a filler record of the program must be made first).
  PyObject *obj(Ref r) const {
    PyObject *o = program_->existing(r);
    if (!o) throw std::logic_error("a filler record read as an object");
    return o;
  }
  // The program that holds every object of this host.
  rt::PassProgram &program() { return *program_; }
  // The program, handed over: the host is done with.
  std::unique_ptr<rt::PassProgram> release_program() { return std::move(program_); }
  // The rules' category bits of an object of class kind `kind` whose categories are `cats`:
  // the IR runtime's category bits have the engine's values, the rules' own bits come by kind.
  static std::uint32_t rule_bits(std::uint32_t cats, rt::Kind kind) {
    if (!(cats & engine::kIR)) return 0;
    const auto k = static_cast<std::size_t>(kind);
    return cats | (k < kRuleBitsByKind.size() ? kRuleBitsByKind[k] : 0);
  }
  // What the rules count of an object.
  static engine::Cycles count_of(PyObject *o, engine::Count c);
  // The items of a Python list (a TypeError naming `what` for anything else).
  void read_list(PyObject *list, List &out, const char *what);
  py::list to_list(const List &items) const;
  // The owner's ir_sub list object.
  py::object sub_list(Ref owner);

  // What Host::order_sub does for the rule being run.
  std::function<void(Ref, const engine::SubArgs &)> on_sub;
  // Handlers of the timing rule that go through the object (bit per Handler).
  unsigned overridden_handlers = 0;

  // ---- Host ----
  std::uint32_t bits(Ref r) override;
  engine::Cycles count(Ref r, engine::Count c) override;
  Ref get(Ref r, engine::Field f) override;
  bool is_none(Ref r) override { return r == engine::kNone || obj(r) == Py_None; }
  bool field_is_none(Ref r, engine::Field f) override;
  bool wait_is_zero(Ref r) override;
  std::int64_t length(Ref r) override;
  void sub(Ref owner, List &out) override;
  std::uintptr_t identity(Ref r) override { return reinterpret_cast<std::uintptr_t>(obj(r)); }
  engine::Cycles half_pre_step() override;
  bool equal(Ref a, Ref b) override;
  [[noreturn]] void refuse_count(Ref item, const char *what, engine::Cycles value) override;
  void set_count(Ref r, engine::Count c, engine::Cycles v) override;
  bool stagger_wait_time(Ref r, engine::Cycles v) override;
  void set_delay_cycles(Ref delay, std::int64_t cycles) override;
  void unstagger(Ref r) override;
  void set_wait_time_value(Ref r, Ref value) override;
  void set(Ref r, engine::Field f, Ref value) override;
  void set_envelope_slice(Ref r, std::int64_t start, std::int64_t stop) override;
  void mark_trigger_start(Ref play) override;
  void fill_sub(Ref owner, const List &items) override;
  void new_sub(Ref owner, const List &items) override;
  Ref copy_owner(Ref owner) override;
  Ref make(engine::Make what, Ref line_of, std::int64_t cycles, Ref link) override;
  void make_nops(std::int64_t n, Ref line_of, List &out) override;
  bool overridden(engine::Handler h) override { return (overridden_handlers >> static_cast<unsigned>(h)) & 1u; }
  void call_handler(engine::Handler h, Ref item, List &out) override;
  void order_sub(Ref owner, const engine::SubArgs &args) override { on_sub(owner, args); }
  void set_enable() override;
  bool enabled() override;

 private:
  PyObject *rule_;
  std::unique_ptr<rt::PassProgram> program_;
  // The line value of the item a new object follows (null: none); the
  // factory takes it as rt::make_filler says.
  py::object line_of(Ref item);
};

using rt::check;  // raises the pending Python error when `ok` is false
using rt::steal;

}  // namespace velmora::bind::rules
