// Immediate jumps, the hardware loop and the two labels (jump label,
// branch label).
#include "filler_members.h"
#include "text_operands.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// Takes a new reference to the shared blank object, so a caller that drops the result leaves the
// one held by k() untouched.
py::object blank() { return py::reinterpret_borrow<py::object>(k().blank); }

}  // namespace

// The Python class IRPlaceholder, for the not-equal branch's test.
PyObject *placeholder_type = nullptr;

// ---- immediate jumps --------------------------------------------------------

struct IRJumpImmNormal : JumpImmIR, FixIR, SimulationIR {
  static constexpr Kind kind = Kind::IRJumpImmNormal;
  static void init(IRBase &self, Args &a) {
    // Read before init_bases(), which raises TypeError for any argument that no parameter has
    // claimed by then.
    py::object target = a.get<0>();
    a.init_bases();
    // Stored after init_bases(), so that the None which JumpImmIR puts in target as a default
    // cannot replace it.
    self.set(k().target, target);
    // Zero holds until check_attr() runs; JumpImmIR::mapping_target() then writes the index found
    // for the target's tag.
    self.set(k().cmd_idx, pyint(0));
    self.set(k().sim_ir_type, sim_ir_type(kJump));
  }
  // Overrides SimulationIR::duration(), which would otherwise derive a sample count from the wait
  // time.
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return filler_overhead<kind>(); }
  py::object wait_time() const override { return filler_wait_time<kind>(); }
  // packed_str() runs pack_into() on a line buffer, so both routes give the same text.
  py::object pack_cmd() override { return packed_str(); }
  // With cmd_idx 12 the line is the mnemonic followed by " $12". Returning true tells text_of()
  // that the text is in the buffer and no str object is needed.
  bool pack_into(std::string &out) override {
    out += mnemonic<kind>();
    out += " $";
    append_value(out, get(k().cmd_idx));
    return true;
  }
};

// Lays out its text like IRJumpImmNormal, but is no SimulationIR: it gets neither a duration nor a
// sim_ir_type, and its costs are fixed numbers.
struct IRJumpImmTiming : JumpImmIR, UnfixIR {
  static constexpr Kind kind = Kind::IRJumpImmTiming;
  static void init(IRBase &self, Args &a) {
    py::object target = a.get<0>();
    a.init_bases();
    self.set(k().target, target);
    self.set(k().cmd_idx, pyint(0));
  }
  py::object overhead() const override { return pyint(4); }
  py::object wait_time() const override { return pyint(10); }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    out += mnemonic<kind>();
    out += " $";
    append_value(out, get(k().cmd_idx));
    return true;
  }
};

// The loop register of a hardware loop: 0 to 3, each with its own mnemonic,
// in the order of the class's record.
constexpr std::string_view kLoopMnemonics[4] = {
    mnemonic<Kind::IRNativeLoop, 0>(), mnemonic<Kind::IRNativeLoop, 1>(), mnemonic<Kind::IRNativeLoop, 2>(),
    mnemonic<Kind::IRNativeLoop, 3>()};

// `value` as a loop register number (an int or an object with __index__).
int loop_register(py::handle value) {
  // A float such as 2.0 raises TypeError here instead of being cut to an int.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is both a possible value and the error mark, so the pending exception decides. A real -1
  // goes on to the range check.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  // A huge int such as 2**70 sets overflow without raising, and so ends in the same ValueError as
  // 4 or -1.
  if (overflow || n < 0 || n > 3) {
    PyErr_Format(PyExc_ValueError, "IRNativeLoop: the loop register must be 0 to 3, got %R", index.ptr());
    throw py::error_already_set();
  }
  return static_cast<int>(n);
}

struct IRNativeLoop : JumpImmIR, OverlapIR, SimulationIR {
  static constexpr Kind kind = Kind::IRNativeLoop;
  static void init(IRBase &self, Args &a) {
    py::object count = a.get<0>(), target = a.get<1>(), reg = a.get<2>();
    // Checked before init_bases(), so a bad register raises before this method has set a field.
    int loop_reg = loop_register(reg);
    a.init_bases();
    self.set(k().count, count);
    self.set(k().target, target);
    // Keeps the checked int, not the caller's object, which may only have had __index__.
    self.set(k().loop_reg, pyint(loop_reg));
    self.set(k().cmd_idx, pyint(0));
    self.set(k().sim_ir_type, sim_ir_type(kLoop));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(8); }
  py::object pack_cmd() override {
    // an object made before loops had registers carries none: register 0
    py::object reg = find(k().loop_reg);
    // The range is checked again because Python code can reassign the field after init. With count
    // 5 and cmd_idx 3 the line is the register's mnemonic followed by " 5 $3".
    std::string out(kLoopMnemonics[reg ? loop_register(reg) : 0]);
    out += ' ';
    append_value(out, get(k().count));
    out += " $";
    append_value(out, get(k().cmd_idx));
    return to_str(out);
  }
};

// ---- labels -----------------------------------------------------------------

struct IRPlaceholder : OverlapIR, FakeIR, SimulationIR {
  static constexpr Kind kind = Kind::IRPlaceholder;
  static void init(IRBase &self, Args &a) {
    a.init_bases();
    self.set(k().sim_ir_type, sim_ir_type(kIgnore));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(0); }
  py::object wait_time() const override { return pyint(4); }
  py::object pack_cmd() override { return blank(); }
};

struct IRTimingPlaceholder : UnfixIR, FakeIR {
  static constexpr Kind kind = Kind::IRTimingPlaceholder;
  static void init(IRBase &self, Args &a) {
    a.init_bases();
    // Must follow init_bases(): UnfixIR::own_fields() writes 0 to the same field.
    self.set(k().irhead, pyint(1));
  }
  py::object overhead() const override { return pyint(0); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override { return blank(); }
};


// The base list given to each bind_ir repeats the struct's C++ bases and must change with them.
// kDuration goes to the three SimulationIR classes, the ones here that override duration().
void bind_jumps(py::module_ &m) {
  bind_ir<IRJumpImmTiming, JumpImmIR, UnfixIR>(m);
  bind_ir<IRTimingPlaceholder, UnfixIR, FakeIR>(m);
  bind_ir<IRNativeLoop, JumpImmIR, OverlapIR, SimulationIR>(m, kDuration);
  auto label = bind_ir<IRPlaceholder, OverlapIR, FakeIR, SimulationIR>(m, kDuration);
  placeholder_type = label.ptr();  // the module keeps the class alive
  bind_ir<IRJumpImmNormal, JumpImmIR, FixIR, SimulationIR>(m, kDuration);
}

}  // namespace control

}  // namespace velmora::ir
