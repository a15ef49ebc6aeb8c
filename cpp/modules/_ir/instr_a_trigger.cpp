// Trigger instructions: IRWaitTrig ("wtg"), IRTriggerConfigure ("gtsi") and
// IRTrigger ("gtg").
#include "bind.h"
#include "instr_a_common.h"
#include "text.h"

namespace velmora::ir {

namespace {

// Stores the operands of three trigger instructions as attributes and builds the command text from
// them when pack_cmd is called, so a value changed after construction shows in the next text. The
// two channel instructions also keep the IOChannelMapping class under DIR and ask it for the
// channel mask, which means that bind_io_channel_mapping must have run before one is constructed.
// The wait time lives in _wait_time, shared by the getter and the setter, while duration and
// overhead are constants.
struct Keys {
  PyObject *kernel = key("kernel"), *sim_ir_type = key("sim_ir_type"), *irhead = key("irhead"),
           *trig_source = key("trig_source"), *_wait_time = key("_wait_time"), *DIR = key("DIR"),
           *offset = key("offset"), *trigger_width = key("trigger_width"), *shots = key("shots"),
           *period = key("period"), *chs = key("chs"), *args = key("args"), *mask = key("mask"), *wtg = key("wtg");
};
// Built at the first call rather than at load time, as the keys are Python objects and need a
// running interpreter. Keys has no destructor, so the references last as long as the process.
const Keys &k() {
  static const Keys keys;
  return keys;
}

// DIR.mask(channels): the mapping's own class method, errors unchanged.
instr_a::Val channel_mask(const IRBase &self, PyObject *channels) {
  // Taken from the object, not from shared(), so a mapping put in place of DIR on one instruction
  // is the one asked.
  py::object dir = self.get(k().DIR);
  return instr_a::Val::steal(PyObject_CallMethodOneArg(dir.ptr(), k().mask, channels));
}

// The channel-name mapping every trigger instruction starts with.
py::handle io_channel_mapping() {
  // Borrowed: shared() holds the reference. It is null until the mapping is bound, and the check
  // turns that into a Python error instead of storing a null attribute.
  py::handle dir = shared().io_channel_mapping;
  if (!dir) raise(PyExc_RuntimeError, "IOChannelMapping is not bound");
  return dir;
}

// Waits for the next trigger; heads the group that runs after it.
struct IRWaitTrig : UnfixIR, SimulationIR {
  static void init(IRBase &self, Args &a) {
    a.init_bases();
    self.set(k().sim_ir_type, sim_ir_type(kWait));
    self.set(k().irhead, pyint(1));
    self.set(k().trig_source, pyint(0));
    // A starting value only; set_wait_time overwrites this attribute and wait_time reads it back.
    self.set(k()._wait_time, pyint(20));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(4); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  // There are no operands, so the key itself is the text. The borrow adds a reference for the
  // caller, and k() keeps its own.
  py::object pack_cmd() override { return py::reinterpret_borrow<py::object>(k().wtg); }
};

// Configures the trigger generator of a set of IO channels.
struct IRTriggerConfigure : HalfPreIR, OverlapIR, SimulationIR {
  static void init(IRBase &self, Args &a) {
    py::object offset = a.req("offset"), width = a.req("trigger_width"), shots = a.req("shots"),
               period = a.req("period"), ch = a.req("ch");
    a.init_bases();
    self.set(k().DIR, io_channel_mapping());
    // The operands are kept as given. Conversion to integers and clock counts waits until
    // pack_cmd, so an unsuitable value shows up there.
    self.set(k().offset, offset);
    self.set(k().trigger_width, width);
    self.set(k().shots, shots);
    self.set(k().period, period);
    // The argument is called ch but is stored as chs, the name pack_cmd reads.
    self.set(k().chs, ch);
    self.set(k()._wait_time, pyint(2));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  py::object pack_cmd() override {
    const instr_a::Consts &c = instr_a::consts();
    // Without a kernel the default base clock applies.
    py::object params = instr_a::compile_params_or_none(get(k().kernel));
    py::object clock = instr_a::get_param(params, c.k_base_clock, c.f3_2e_8);
    // A plain count, hence no clock; the three values after it are converted with the same clock.
    instr_a::Val shots = instr_a::to_int(get(k().shots));
    instr_a::Val period = instr_a::clock_count(get(k().period), clock);
    instr_a::Val offset = instr_a::clock_count(get(k().offset), clock);
    instr_a::Val width = instr_a::clock_count(get(k().trigger_width), clock);
    py::object chs = get(k().chs);
    instr_a::Val mask = channel_mask(*this, chs.ptr());
    std::string out = "gtsi ";
    instr_a::append_mask_hex2(out, mask);
    // The text order is shots, period, offset, width, which differs from the constructor's order
    // of offset, width, shots, period.
    for (const instr_a::Val *v : {&shots, &period, &offset, &width}) {
      out += ',';
      v->append_to(out);
    }
    return to_str(out);
  }
};

// Fires trigger outputs on a set of IO channels.
struct IRTrigger : HalfPreIR, OverlapIR, SimulationIR {
  static void init(IRBase &self, Args &a) {
    // The channels arrive as separate arguments and stay one tuple, a form that
    // IOChannelMapping.mask accepts: "CH1" and "CH3" give 1 | 4 = 5, and no channels give 0.
    py::tuple args = a.rest();
    a.init_bases();
    self.set(k().args, args);
    self.set(k().DIR, io_channel_mapping());
    self.set(k()._wait_time, pyint(4));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  py::object pack_cmd() override {
    py::object args = get(k().args);
    instr_a::Val mask = channel_mask(*this, args.ptr());
    std::string out = "gtg ";
    instr_a::append_mask_hex2(out, mask);
    return to_str(out);
  }
};

}  // namespace

// The template arguments repeat the bases of each struct and must change along with them. The
// flags go with the set_wait_time and duration overrides that all three structs have.
void bind_instr_a_trigger(py::module_ &m) {
  bind_ir<IRWaitTrig, UnfixIR, SimulationIR>(m, "IRWaitTrig", kSettableWaitTime | kDuration);
  bind_ir<IRTriggerConfigure, HalfPreIR, OverlapIR, SimulationIR>(m, "IRTriggerConfigure",
                                                                  kSettableWaitTime | kDuration);
  bind_ir<IRTrigger, HalfPreIR, OverlapIR, SimulationIR>(m, "IRTrigger", kSettableWaitTime | kDuration);
}

}  // namespace velmora::ir
