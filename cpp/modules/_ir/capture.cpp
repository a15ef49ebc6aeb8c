// The capture instruction: IRCapture "capi".
#include <cstdio>

#include "ir_module.h"
#include "operands.h"
#include "names.h"

namespace velmora::ir {

namespace {

using timing_play::Val;

double to_double(py::handle v) {
  double d = PyFloat_AsDouble(v.ptr());
  // -1.0 is both a legal value and the error mark of PyFloat_AsDouble, so only a pending exception
  // tells the two apart.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

// A store flag as a machine integer when it is a bool or a small plain int.
bool flag_int(PyObject *o, std::int64_t &out) {
  // Bools are handled before exact_int, which is meant for plain ints; Python's bool is a subclass
  // of int, not a plain one.
  if (PyBool_Check(o)) {
    out = o == Py_True ? 1 : 0;
    return true;
  }
  return timing_play::exact_int(o, out);
}

// double << 3 | judge << 2 | iq << 1 | raw
py::object capture_para(py::handle raw, py::handle iq, py::handle judge, py::handle dbl) {
  std::int64_t r, i, j, d, out;
  // The machine path needs all four flags to convert. Otherwise the same formula runs below with
  // Python's own operators, so large ints and objects with their own shift and or still work. Raw,
  // iq and judge true with double false give 4 | 2 | 1 = 7.
  if (flag_int(raw.ptr(), r) && flag_int(iq.ptr(), i) && flag_int(judge.ptr(), j) && flag_int(dbl.ptr(), d) &&
      timing_play::capture_para(r, i, j, d, out))
    return pyint(out);
  py::object v = lshift(dbl, pyint(3));
  v = timing_play::Val::steal(PyNumber_Or(v.ptr(), lshift(judge, pyint(2)).ptr())).py();
  v = timing_play::Val::steal(PyNumber_Or(v.ptr(), lshift(iq, pyint(1)).ptr())).py();
  return timing_play::Val::steal(PyNumber_Or(v.ptr(), raw.ptr())).py();
}

// A capture width over the limit, in words with its units: "Acquisition
// width 8e-06 s (8 µs) is longer than a capture takes: ...", as AssemblyError
// with that one text.
[[noreturn]] void width_over_limit(const char *which, double width) {
  // PyUnicode_FromFormat has no conversion for a C double, so the microsecond figures are
  // formatted here first. Six significant digits fit easily in 32 bytes and also hide rounding
  // noise in width * 1e6.
  char us[32], limit_us[32];
  std::snprintf(us, sizeof us, "%.6g", width * 1e6);
  std::snprintf(limit_us, sizeof limit_us, "%.6g", timing_play::kCaptureWidthLimit * 1e6);
  const char *micro = "\xC2\xB5s";  // µs, UTF-8
  py::object given = pyfloat(width), limit = pyfloat(timing_play::kCaptureWidthLimit);
  py::object text = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
      "%s width %R s (%s %s) is longer than a capture takes: at most %R s (%s %s); split it into several captures",
      which, given.ptr(), us, micro, limit.ptr(), limit_us, micro));
  if (!text) throw py::error_already_set();
  PyErr_SetObject(shared().assembly_error, text.ptr());
  throw py::error_already_set();
}

// Opens a capture window on a set of frequency channels.
struct IRCapture : FixIR, SimulationIR {
  static constexpr Kind kind = Kind::IRCapture;
  static void init(IRBase &self, Args &a) {
    py::object fre = a.get<0>(), acq = a.get<1>(), delay = a.get<2>(), play = a.get<3>();
    py::object raw = a.get<4>(), iq = a.get<5>(), judge = a.get<6>(), dbl = a.get<7>();
    // Widths are converted before the list check, so a bad width is reported ahead of a bad
    // freq_list.
    double acq_w = to_double(acq), delay_w = to_double(delay), play_w = to_double(play);
    velmora::rt::require_exact(fre, &PyList_Type, "freq_list", "list");
    a.init_bases();
    // A width equal to the limit passes, as the comparison is strict. The delay width is not
    // compared with a limit.
    if (acq_w > timing_play::kCaptureWidthLimit) width_over_limit("Acquisition", acq_w);
    if (play_w > timing_play::kCaptureWidthLimit) width_over_limit("Play", play_w);
    py::object para = capture_para(raw, iq, judge, dbl);
    self.set(k().fre, fre);
    // Storing exact floats, even when ints were passed, lets span take its fast path unless an
    // attribute is replaced later.
    self.set(k().acq_width, pyfloat(acq_w));
    self.set(k().delay_width, pyfloat(delay_w));
    self.set(k().play_width, pyfloat(play_w));
    self.set(k().para, para);
  }

  // max(acq + delay, play) by numpy's maximum, as a double when the widths
  // are plain floats, else as the interpreter's object.
  bool span(double &out, py::object &slow) const {
    // The return value says which output is filled: out when true, slow when false. Widths of 1e-6
    // acquisition, 2e-7 delay and 1e-6 play give a span of 1.2e-6, because the delayed acquisition
    // ends after the play window.
    py::object a = get(k().acq_width), d = get(k().delay_width), p = get(k().play_width);
    if (PyFloat_CheckExact(a.ptr()) && PyFloat_CheckExact(d.ptr()) && PyFloat_CheckExact(p.ptr())) {
      out = timing_play::capture_span(PyFloat_AS_DOUBLE(a.ptr()), PyFloat_AS_DOUBLE(d.ptr()), PyFloat_AS_DOUBLE(p.ptr()));
      return true;
    }
    static PyObject *const maximum = PyObject_GetAttr(shared().numpy, k().maximum);
    if (!maximum) throw py::error_already_set();
    slow = timing_play::Val::steal(PyObject_CallFunctionObjArgs(maximum, add(a, d).ptr(), p.ptr(), nullptr)).py();
    return false;
  }

  py::object duration() const override {
    const timing_play::Consts &c = timing_play::consts();
    py::object params = timing_play::compile_params(get(k().kernel));
    // The rate comes from the kernel's compile parameters, with the last argument as the fallback.
    py::object rate = timing_play::get_param(params, c.k_ad_srate, c.f4e9);
    double m, r;
    py::object slow;
    std::int64_t n;
    bool fast = span(m, slow);
    // Computes the sample count in machine numbers when span and rate are both plain; a rate of
    // 4e9 and a span of 1e-6 give 4000.
    if (fast && timing_play::exact_double(rate.ptr(), r) && timing_play::capture_samples(r, m, n)) return pyint(n);
    // The span may be a plain double while the rate is not, or the fast count may be refused. slow
    // is then still empty and must be filled before the multiplication.
    if (fast) slow = pyfloat(m);
    return timing_play::py_round(mul(rate, slow).ptr());
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override {
    double m;
    py::object slow;
    std::int64_t n;
    // Both routes give the span in cycles, rounded, plus one: a span of 250 cycles waits 251.
    if (span(m, slow)) {
      if (timing_play::capture_wait_time(m, n)) return pyint(n);
      slow = pyfloat(m);
    }
    py::object cycles = timing_play::py_round(truediv(slow, timing_play::consts().cycle).ptr());
    return add(cycles, pyint(1));
  }
  static Val cycles(py::handle width) { return timing_play::width_cycles(width); }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    // The mask and the three cycle counts are worked out before anything is appended, so a failure
    // in one of them leaves out as it was.
    Val mask = timing_play::channel_mask(get(k().fre));
    Val a = cycles(get(k().acq_width)), d = cycles(get(k().delay_width)), p = cycles(get(k().play_width));
    out += mnemonic<kind>();
    out += ' ';
    timing_play::append_mask_bin8(out, mask);
    // The order of this list is the operand order of the instruction text: acquisition, delay,
    // play.
    for (const Val *v : {&a, &d, &p}) {
      out += ' ';
      v->append_to(out);
    }
    out += " ";
    py::object para = get(k().para);
    std::int64_t bits;
    // Negative, very large or non-int values go to Python's format instead, because the cast to
    // unsigned would turn a negative number into a huge one.
    if (timing_play::exact_int(para.ptr(), bits) && bits >= 0) {
      timing_play::append_bin(out, static_cast<std::uint64_t>(bits), 4);
    } else {
      out += "0b";
      append(out, Val::steal(PyObject_Format(para.ptr(), timing_play::consts().fmt_04b)).py());
    }
    return true;
  }
};

}  // namespace

// Both bases must be bound before this call, and they are listed in the order of the C++
// definition.
void bind_capture(py::module_ &m) { bind_ir<IRCapture, FixIR, SimulationIR>(m, kDuration); }

}  // namespace velmora::ir
