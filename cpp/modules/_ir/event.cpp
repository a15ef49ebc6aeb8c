// Event instructions: elw (load the pending events), eclr (clear events)
// and the event jump beqi.
#include "text_operands.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// `prefix` followed by str(field).
py::object prefixed(const IRBase &self, const char *prefix, PyObject *field) {
  std::string out = prefix;
  append_value(out, self.get(field));
  return to_str(out);
}

}  // namespace

struct IRLoadEvent : OverlapIR {
  static void init(IRBase &self, Args &a) {
    py::object reg = a.req("reg");
    a.init_bases();
    self.set(k().reg_idx, reg);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  py::object pack_cmd() override { return prefixed(*this, "elw %A", k().reg_idx); }
};

struct IRClearEvent : OverlapIR {
  static void init(IRBase &self, Args &a) {
    py::object events = a.req("event_str");
    a.init_bases();
    self.set(k().event_str, events);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  py::object pack_cmd() override { return prefixed(*this, "eclr ", k().event_str); }
};

struct IRJumpEvent : JumpImmIR, FixIR {
  static void init(IRBase &self, Args &a) {
    py::object reg = a.req("register_idx"), events = a.req("event_str"), target = a.req("target"),
               jumpaddr = a.opt("jumpaddr", pyint(0));
    a.init_bases();
    self.set(k().idx, reg);
    self.set(k().jumpaddr, jumpaddr);
    self.set(k().target, target);
    self.set(k().event_str, events);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(5); }
  py::object pack_cmd() override {
    std::string out = "beqi %A";
    append_value(out, get(k().idx));
    out += ' ';
    append_value(out, get(k().event_str));
    out += " $";
    append_value(out, get(k().cmd_idx));
    return to_str(out);
  }
};
void bind_events(py::module_ &m) {
  bind_ir<IRLoadEvent, OverlapIR>(m, "IRLoadEvent");
  bind_ir<IRClearEvent, OverlapIR>(m, "IRClearEvent");
  bind_ir<IRJumpEvent, JumpImmIR, FixIR>(m, "IRJumpEvent");
}

}  // namespace control

}  // namespace velmora::ir
