// Event instructions: elw (load the pending events), eclr (clear events)
// and the event jump beqi.
#include "text_operands.h"
#include "names.h"

namespace velmora::ir {

namespace control {

// The register number is read from reg_idx when the text is made: 4 gives the operand "%A4".
struct IRLoadEvent : OverlapIR {
  static constexpr Kind kind = Kind::IRLoadEvent;
  static void init(IRBase &self, Args &a) {
    py::object reg = a.get<0>();
    a.init_bases();
    self.set(k().reg_idx, reg);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " %A", k().reg_idx); }
};

// Unlike the register in IRLoadEvent, event_str is written with only a space before it.
struct IRClearEvent : OverlapIR {
  static constexpr Kind kind = Kind::IRClearEvent;
  static void init(IRBase &self, Args &a) {
    py::object events = a.get<0>();
    a.init_bases();
    self.set(k().event_str, events);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " ", k().event_str); }
};

// Has two bases, JumpImmIR and FixIR, which bind_events must name as well.
struct IRJumpEvent : JumpImmIR, FixIR {
  static constexpr Kind kind = Kind::IRJumpEvent;
  static void init(IRBase &self, Args &a) {
    py::object reg = a.get<0>(), events = a.get<1>(), target = a.get<2>(), jumpaddr = a.get<3>();
    a.init_bases();
    self.set(k().idx, reg);
    // jumpaddr and target are kept as attributes only; pack_cmd prints neither of them.
    self.set(k().jumpaddr, jumpaddr);
    self.set(k().target, target);
    self.set(k().event_str, events);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(5); }
  py::object pack_cmd() override {
    std::string out(mnemonic<kind>());
    out += " %A";
    append_value(out, get(k().idx));
    out += ' ';
    append_value(out, get(k().event_str));
    out += " $";
    // The jump operand comes from cmd_idx, which init does not set from its arguments, so it must
    // hold the right value before the text is made. With idx 2, event_str 1 and cmd_idx 7 the
    // operands are "%A2 1 $7".
    append_value(out, get(k().cmd_idx));
    return to_str(out);
  }
};
void bind_events(py::module_ &m) {
  bind_ir<IRLoadEvent, OverlapIR>(m);
  bind_ir<IRClearEvent, OverlapIR>(m);
  bind_ir<IRJumpEvent, JumpImmIR, FixIR>(m);
}

}  // namespace control

}  // namespace velmora::ir
