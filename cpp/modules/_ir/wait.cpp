// No-operation, stop and wait instructions: IRNop, IRStop, IRWait,
// IRWaitPoints, IRDelay, IRAdd, IRWaitDDR.
#include "filler_members.h"
#include "ir_module.h"
#include "operands.h"
#include "names.h"

namespace velmora::ir {

namespace {

// Has no fields of its own; overhead and wait time are looked up by kind in the filler helpers,
// and the text is the mnemonic alone.
struct IRNop : PreIR {
  static constexpr Kind kind = Kind::IRNop;
  py::object overhead() const override { return filler_overhead<kind>(); }
  py::object wait_time() const override { return filler_wait_time<kind>(); }
  py::object pack_cmd() override { return bare_mnemonic<kind>(); }
};

// Takes its numbers and text in the same way as IRNop, but derives from FixIR instead of PreIR.
struct IRStop : FixIR {
  static constexpr Kind kind = Kind::IRStop;
  py::object overhead() const override { return filler_overhead<kind>(); }
  py::object wait_time() const override { return filler_wait_time<kind>(); }
  py::object pack_cmd() override { return bare_mnemonic<kind>(); }
};

// Contributes no text, yet still reports 2 for both overhead and wait time, so an empty line must
// not be taken for zero cost.
struct IRAdd : ReconstitutionIR {
  static constexpr Kind kind = Kind::IRAdd;
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override { return pyint(2); }
  py::object pack_cmd() override { return empty_str(); }
};

// Another bare mnemonic whose numbers come from the filler helpers, here under OverlapIR.
struct IRWaitDDR : OverlapIR {
  static constexpr Kind kind = Kind::IRWaitDDR;
  py::object overhead() const override { return filler_overhead<kind>(); }
  py::object wait_time() const override { return filler_wait_time<kind>(); }
  py::object pack_cmd() override { return bare_mnemonic<kind>(); }
};

// A wait of `width` seconds: no text of its own; the ordering rules put its
// time behind it as filler.
struct IRWait : FixIR, SimulationIR {
  static constexpr Kind kind = Kind::IRWait;
  static void init(IRBase &self, Args &a) {
    py::object width = a.get<0>();
    a.init_bases();
    self.set(k().width, width);
  }
  // Turns seconds into samples at the target rate found in the kernel's parameters. The kernel is
  // read at each call, so the result follows the parameters in force then; a missing kernel is
  // handled as empty parameters.
  py::object duration() const override {
    py::object params = timing_play::compile_params_or_empty(get(k().kernel));
    py::object srate = timing_play::target_srate(params);
    return timing_play::width_samples(get(k().width), srate).py();
  }
  py::object overhead() const override { return filler_overhead<kind>(); }
  // Cycles depend on the width alone, so unlike duration() this does not consult the kernel.
  py::object wait_time() const override { return timing_play::width_cycles(get(k().width)).py(); }
  py::object pack_cmd() override { return empty_str(); }
};

// A wait of `points` output samples, made by the timing simulator.
struct IRWaitPoints : FixIR, SimulationIR {
  static constexpr Kind kind = Kind::IRWaitPoints;
  static void init(IRBase &self, Args &a) {
    py::object points = a.get<0>();
    a.init_bases();
    self.set(k().points, points);
  }
  // The reverse of IRWait: the length is already in samples, so no rate is needed here, while
  // wait_time() needs one to reach cycles.
  py::object duration() const override { return timing_play::points_int(get(k().points)).py(); }
  // A fixed 0, not the filler overhead that IRWait reports.
  py::object overhead() const override { return pyint(0); }
  py::object wait_time() const override {
    py::object params = timing_play::compile_params_or_empty(get(k().kernel));
    py::object srate = timing_play::target_srate(params);
    return timing_play::points_cycles(get(k().points), srate).py();
  }
  py::object pack_cmd() override { return empty_str(); }
};

// Filler of `width` seconds: its mnemonic and its cycles.
struct IRDelay : FixIR {
  // Unlike IRWait this has text of its own, and it is no SimulationIR and has no duration().
  static constexpr Kind kind = Kind::IRDelay;
  static void init(IRBase &self, Args &a) {
    py::object width = a.get<0>();
    a.init_bases();
    self.set(k().width, width);
  }
  py::object overhead() const override { return filler_overhead<kind>(); }
  py::object wait_time() const override { return timing_play::width_cycles(get(k().width)).py(); }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    out += mnemonic<kind>();
    out += ' ';
    // The same conversion as in wait_time(), so the number in the text and the reported wait
    // agree. Keep the two together when either changes.
    timing_play::width_cycles(get(k().width)).append_to(out);
    return true;
  }
};

}  // namespace

// kDuration accompanies the two classes that override duration(), IRWait and IRWaitPoints. The
// base lists must match those of the structs.
void bind_wait(py::module_ &m) {
  bind_ir<IRNop, PreIR>(m);
  bind_ir<IRStop, FixIR>(m);
  bind_ir<IRWait, FixIR, SimulationIR>(m, kDuration | kPackCmdFrames);
  bind_ir<IRWaitPoints, FixIR, SimulationIR>(m, kDuration | kPackCmdFrames);
  bind_ir<IRDelay, FixIR>(m, kPackCmdFrames);
  bind_ir<IRAdd, ReconstitutionIR>(m);
  bind_ir<IRWaitDDR, OverlapIR>(m);
}

}  // namespace velmora::ir
