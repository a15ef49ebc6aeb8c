// IRFrame: a frame's frequency and phase, set once before the program runs.
#include "ir_module.h"
#include "names.h"

namespace velmora::ir {

// Rounds as Python's built-in round does, with halves going to the even neighbour: 2.5 gives 2 and
// 3.5 gives 4. The looked-up function is kept for later calls.
py::object py_round(py::handle x) {
  static PyObject *round = [] {
    PyObject *builtins = PyImport_ImportModule("builtins");
    PyObject *r = builtins ? PyObject_GetAttrString(builtins, "round") : nullptr;
    Py_XDECREF(builtins);
    return r;
  }();
  if (!round) throw py::error_already_set();
  return op(PyObject_CallOneArg(round, x.ptr()));
}

namespace {

// "0b" digits of 1 << idx, zero-filled to at least 32 digits.
void append_frame_mask(std::string &out, py::handle idx) {
  PyObject *o = idx.ptr();
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow && v >= 0 && v < 64) {
      // Digits run from the highest bit down, so the 1 sits v places before the end. For v = 3
      // that is position 28 of 32; v = 40 needs 41 digits and the 1 comes first.
      std::size_t digits = v < 32 ? 32 : static_cast<std::size_t>(v) + 1;
      std::size_t at = out.size();
      out.append(digits, '0');
      out[at + digits - 1 - static_cast<std::size_t>(v)] = '1';
      return;
    }
    PyErr_Clear();
  }
  py::object mask = lshift(pyint(1), idx);  // ValueError for a negative, TypeError for a non-int
  append(out, op(PyObject_Format(mask.ptr(), py::str("032b").ptr())));
}

}  // namespace

void append_frame_word(std::string &out, py::handle x, bool phase) {
  double d;
  if (plain_double(x, d)) return append_round(out, phase ? num::frame_phase_word_raw(d) : num::frame_freq_word_raw(d));
  // A frequency counts in units of 2.5e8 and a phase in turns of 2 pi; a whole unit is 2^32 / 32 =
  // 134217728. A frequency of 1e6 gives 0.004, then 536870.912, and rounds to 536871. Inputs that
  // plain_double does not take come this way.
  py::object w = truediv(x, pyfloat(phase ? num::kTwoPi : 2.5e8));
  w = truediv(mul(w, pyint(4294967296LL)), pyint(32));
  append(out, py_round(w));
}

struct IRFrame : PreIR {
  static constexpr Kind kind = Kind::IRFrame;
  static void init(IRBase &self, Args &a) {
    py::object freq = a.get<0>(), phase = a.get<1>(), idx = a.get<2>();
    a.init_bases();
    self.set(k().freq, freq);
    self.set(k().phase, phase);
    self.set(k().idx, idx);
    // Starts equal to wait_time(), but as a stored attribute, which a later timing step can
    // overwrite.
    self.set(k().real_wait_time, pyint(6));
  }
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override {
    std::string out(mnemonic<kind>());
    out += " 0b";
    append_frame_mask(out, get(k().idx));
    out += ' ';
    append_frame_word(out, get(k().freq), false);
    out += ' ';
    append_frame_word(out, get(k().phase), true);
    return to_str(out);
  }
};

void bind_frame(py::module_ &m) {
  bind_ir<IRFrame, PreIR>(m);
}

}  // namespace velmora::ir
