// Immediate plays from envelope memory: IRPlayImm "plyi" and IRPlaycImm
// "plyic".
#include <stdexcept>

#include "core/assembler/tables.h"
#include "ir_module.h"
#include "operands.h"
#include "names.h"

namespace velmora::ir {

namespace {

using timing_play::Val;

// ---- immediate plays ----------------------------------------------------

// Start and stop of the envelope's place in envelope memory, read late.
struct Span {
  // The second value is the distance from start to stop, not the stop itself, in the same unit as
  // start.
  Val start, length;
};

// Accepts a real slice or an object with start and stop attributes. Nothing is cached: duration,
// wait_time and pack_into each call this again and so see the place the envelope has at that
// moment.
Span envelope_span(const IRBase &self) {
  py::object env = self.get(k().envelope);
  py::object slice = attr(env, k().envelope_slice);
  py::object start, stop;
  if (PySlice_Check(slice.ptr())) {
    auto *s = reinterpret_cast<PySliceObject *>(slice.ptr());
    start = py::reinterpret_borrow<py::object>(s->start);
    stop = py::reinterpret_borrow<py::object>(s->stop);
  } else {
    start = attr(slice, k().start);
    stop = attr(slice, k().stop);
  }
  Val b = Val::of(start);
  // For example, slice(64, 192) becomes start 64 and length 128.
  Val len = timing_play::sub(Val::of(stop), b);
  return {b, len};
}

// The flag selects only the kind, and through it the mnemonic; fields, timing and operands are the
// same for both plays.
template <bool Complex>
struct PlayImm : FixIR, SimulationIR {
  static constexpr Kind kind = Complex ? Kind::IRPlaycImm : Kind::IRPlayImm;
  static void init(IRBase &self, Args &a) {
    py::object frame = a.get<0>(), envelope = a.get<1>(), amp = a.get<2>(), bias = a.get<3>(),
               freq = a.get<4>(), phase = a.get<5>();
    a.init_bases();
    self.set(k().frame, frame);
    self.set(k().freq, freq);
    // The amplitude is converted once, here, while freq and phase are stored as given and
    // converted in pack_into.
    self.set(k().amp, timing_play::amp_code(amp));
    self.set(k().bias, bias);
    self.set(k().envelope, envelope);
    self.set(k().phase, phase);
    self.set(k().envelope_type, attr(envelope, k().envelope_type));
  }
  py::object duration() const override { return timing_play::to_int(envelope_span(*this).length.py()).py(); }
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override {
    // Two more than the number of whole blocks of 32: a length of 128 gives 2 + 4 = 6, and a
    // length of 100 gives 2 + 3 = 5.
    return timing_play::add(Val::of(2), timing_play::floordiv(envelope_span(*this).length, 32)).py();
  }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    Span span = envelope_span(*this);
    // Address and length go out in blocks of 32, rounded down, so start 64 and length 128 become 2
    // and 4. These values and the two words below are made before the first append, so an error in
    // them leaves out untouched.
    Val first = timing_play::floordiv(span.start, 32);
    Val blocks = timing_play::floordiv(span.length, 32);
    Val fword = timing_play::freq_word(get(k().freq));
    Val pword = timing_play::phase_word(get(k().phase));
    out += mnemonic<kind>();
    out += ' ';
    // The operands in the assembler's order for the plays.
    bool first_operand = true;
    // The table alone fixes the order, as each operand is matched by its attribute. An attribute
    // added to the table also needs a case here, otherwise packing ends in the logic_error below.
    for (asmb::Attr a : asmb::kPlayOperands) {
      if (!first_operand) out += ' ';
      first_operand = false;
      switch (a) {
        case asmb::Attr::frame: append(out, get(k().frame)); break;
        case asmb::Attr::addr: first.append_to(out); break;
        case asmb::Attr::length: blocks.append_to(out); break;
        case asmb::Attr::amp: append(out, get(k().amp)); break;
        case asmb::Attr::bias: append(out, get(k().bias)); break;
        case asmb::Attr::freq: fword.append_to(out); break;
        case asmb::Attr::phase: pword.append_to(out); break;
        default: throw std::logic_error("play operand without a value");
      }
    }
    return true;
  }
};
using IRPlayImm = PlayImm<false>;
using IRPlaycImm = PlayImm<true>;
}  // namespace

void bind_play(py::module_ &m) {
  bind_ir<IRPlayImm, FixIR, SimulationIR>(m, kDuration);
  bind_ir<IRPlaycImm, FixIR, SimulationIR>(m, kDuration);
}

}  // namespace velmora::ir
