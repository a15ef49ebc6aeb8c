// Register instructions: movi, nsw, nlw, jmov and the debug copy ctsto.
#include "text_operands.h"
#include "runtime/py/pymethod.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// A class whose one parameter `register_idx` is stored as `idx`.
void init_register(IRBase &self, Args &a) {
  py::object reg = a.get<0>();
  a.init_bases();
  self.set(k().idx, reg);
}

}  // namespace

// Writes two operands, the register and the value to put in it. With idx 3 and reg_value 10 the
// mnemonic is followed by " %A3 10".
struct IRMov : PreIR {
  static constexpr Kind kind = Kind::IRMov;
  static void init(IRBase &self, Args &a) {
    py::object reg = a.get<0>(), value = a.get<1>();
    a.init_bases();
    self.set(k().idx, reg);
    self.set(k().reg_value, value);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(1); }
  // Built by hand because prefixed() takes a single field. Both fields are read at each call and
  // neither is checked here, so None would appear as the word None.
  py::object pack_cmd() override {
    std::string out(mnemonic<kind>());
    out += " %A";
    append_value(out, get(k().idx));
    out += ' ';
    append_value(out, get(k().reg_value));
    return to_str(out);
  }
};

// The constructor argument is kept under idx and read back only when the text is made, so a later
// change of the field shows in the text.
struct IRNsw : OverlapIR {
  static constexpr Kind kind = Kind::IRNsw;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(2); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " %A", k().idx); }
};

// The constructor takes a channel, not a register. The channel is kept in feedback_rd_chnl and
// does not appear in the text, whose only operand is the register in idx.
struct IRNlw : OverlapIR {
  static constexpr Kind kind = Kind::IRNlw;
  static void init(IRBase &self, Args &a) {
    py::object chnl = a.get<0>();
    a.init_bases();
    // Register 0 is the destination until set_idx stores another one.
    self.set(k().idx, pyint(0));
    self.set(k().feedback_rd_chnl, chnl);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " %A", k().idx); }
};

// Built and written like IRNsw, with its own mnemonic and a wait time of 3 instead of 2.
struct IRJmov : OverlapIR {
  static constexpr Kind kind = Kind::IRJmov;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " %A", k().idx); }
};

// The separator is a bare blank, so the operand carries no %A: idx 5 is written as " 5".
struct IRMov2Debug : OverlapIR {
  static constexpr Kind kind = Kind::IRMov2Debug;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return prefixed(*this, mnemonic<kind>(), " ", k().idx); }
};
namespace {
const Signature kSetIdx{"set_idx", "$self, register_idx", "Store register_idx as the destination register."};
// Stores the argument under idx as it is, without a check of type or range; pack_cmd later writes
// whatever the field holds.
PyObject *set_idx(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kSetIdx.bind(args, nargs, kwnames);
    set_field(self, k().idx, a.get(0));
    Py_RETURN_NONE;
  });
}
// Needs static storage, since CPython's method objects point to their PyMethodDef instead of
// copying it. The two flags must agree with the parameter list of set_idx: an argument array, its
// count and the keyword names.
PyMethodDef md_set_idx = kSetIdx.def(VELMORA_FN(set_idx), METH_FASTCALL | METH_KEYWORDS);
}  // namespace

// The bases named in each call repeat those of the struct, so a change to one must be made in the
// other. Only IRNlw receives set_idx, as the other classes take their register in the constructor.
void bind_registers(py::module_ &m) {
  bind_ir<IRMov, PreIR>(m);
  bind_ir<IRNsw, OverlapIR>(m);
  add_method(bind_ir<IRNlw, OverlapIR>(m), &md_set_idx);
  bind_ir<IRJmov, OverlapIR>(m);
  bind_ir<IRMov2Debug, OverlapIR>(m);
}

}  // namespace control

}  // namespace velmora::ir
