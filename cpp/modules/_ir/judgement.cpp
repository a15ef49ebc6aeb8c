// The judgement set-up instructions: IRProt "prot" (rotation) and IRPth
// "pth" (threshold).
#include "ir_module.h"
#include "operands.h"
#include "names.h"

namespace velmora::ir {

namespace {

using timing_play::Val;

// Sets the rotation of the judgement of a mask of frequency channels.
struct IRProt : PreIR {
  static constexpr Kind kind = Kind::IRProt;
  static void init(IRBase &self, Args &a) {
    py::object fre = a.get<0>(), rotation = a.get<1>();
    a.init_bases();
    self.set(k().fre, fre);
    self.set(k().rotation_real, timing_play::Val::steal(PyObject_GetAttr(rotation.ptr(), k().real)).py());
    self.set(k().rotation_imag, timing_play::Val::steal(PyObject_GetAttr(rotation.ptr(), k().imag)).py());
    self.set(k().real_wait_time, pyint(6));
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override {
    Val mask = timing_play::channel_mask(get(k().fre));
    std::string out(mnemonic<kind>());
    out += ' ';
    timing_play::append_mask_hex(out, mask);
    out += ' ';
    append(out, get(k().rotation_real));
    out += ' ';
    append(out, get(k().rotation_imag));
    return to_str(out);
  }
};

// Sets the threshold of the judgement of a mask of frequency channels.
struct IRPth : PreIR {
  static constexpr Kind kind = Kind::IRPth;
  static void init(IRBase &self, Args &a) {
    py::object fre = a.get<0>(), threshold = a.get<1>();
    a.init_bases();
    self.set(k().fre, fre);
    self.set(k().threshold, threshold);
    self.set(k().real_wait_time, pyint(6));
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override {
    Val mask = timing_play::channel_mask(get(k().fre));
    std::string out(mnemonic<kind>());
    out += ' ';
    timing_play::append_mask_hex(out, mask);
    out += ' ';
    append(out, get(k().threshold));
    return to_str(out);
  }
};

}  // namespace

void bind_judgement(py::module_ &m) {
  bind_ir<IRProt, PreIR>(m);
  bind_ir<IRPth, PreIR>(m);
}

}  // namespace velmora::ir
