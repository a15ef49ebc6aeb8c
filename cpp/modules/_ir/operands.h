// Shared pieces of the timing, trigger, play, waveform-memory, capture and
// judgement instructions: every operand formula in two forms, a C++ one for
// plain int and float operands and the interpreter's own arithmetic for any
// other operand type (numpy scalars, Decimal, user subclasses). The C++ form
// hands over to the interpreter whenever the result would leave the int64
// range or the interpreter would raise, so both give the same values and the
// same errors.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "core/ir/timing_play_formulas.h"
#include "ir_module.h"

namespace velmora::ir::timing_play {

namespace py = pybind11;

// An operand value: a machine integer when the C++ form produced it, else the
// interpreter's object.
struct Val {
  bool is_int = false;
  std::int64_t i = 0;
  py::object o;

  static Val of(std::int64_t v) {
    Val r;
    r.is_int = true;
    r.i = v;
    return r;
  }
  static Val of(py::object v) {
    Val r;
    r.o = std::move(v);
    return r;
  }
  static Val steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return of(py::reinterpret_steal<py::object>(p));
  }
  // As an interpreter object (a new reference held by the result).
  py::object py() const {
    if (!is_int) return o;
    return py::reinterpret_steal<py::object>(PyLong_FromLongLong(i));
  }
  // A machine integer if this value is one (or a plain int that fits).
  bool as_int(std::int64_t &out) const;
  void append_to(std::string &s) const {
    if (is_int)
      append_int(s, i);
    else
      velmora::rt::append_str(s, o);
  }
};

// Interpreter objects used by the formulas, created once and never freed.
struct Consts {
  PyObject *ceil;         // math.ceil
  PyObject *cycle;        // 4e-9
  PyObject *e9;           // 1e9
  PyObject *e_9;          // 1e-9
  PyObject *two_pow_32;   // 4294967296
  PyObject *f2_5e8;       // 2.5e8
  PyObject *i32;          // 32
  PyObject *i65536;       // 65536
  PyObject *two_pi;       // 2 * pi
  PyObject *i32767;       // 32767
  PyObject *i0, *i1, *i8; // 0, 1, 8
  PyObject *fmt_02X, *fmt_08b, *fmt_04b;
  PyObject *s_compile_params, *s_get;
  // compile_params keys and their fallbacks
  PyObject *k_target_chnl_type, *k_da_srate, *k_ad_srate, *k_base_clock, *k_srate_suffix;
  PyObject *s_da, *s_ad, *f8e9, *f4e9, *f3_2e_8;
  PyObject *no_params;  // {}: the compile_params of an instruction without a kernel (only read)
};
const Consts &consts();

// Plain operands: rt::exact_int and rt::exact_arith_double (helpers.h).
using velmora::rt::exact_int;
inline bool exact_double(PyObject *o, double &out) noexcept { return velmora::rt::exact_arith_double(o, out); }

// Interpreter helpers that raise on error.
py::object py_call1(PyObject *fn, PyObject *arg);
inline py::object py_round(PyObject *x) { return velmora::ir::py_round(py::handle(x)); }

// compile_params of a kernel (its attribute; AttributeError without one).
py::object compile_params(py::handle kernel);
// compile_params of a kernel, or an empty mapping when the kernel is None (the
// waits and the trigger configuration then take every fallback). A kernel
// whose compile_params is None is not kernel-less: reading a key of it fails.
py::object compile_params_or_empty(py::handle kernel);
// params.get(key, fallback): the fallback when the key is absent; the
// interpreter's error when params is no mapping (None included).
py::object get_param(py::handle params, PyObject *key, PyObject *fallback);
// The sample rate of the target channel type: params[f"{type}_srate"],
// type = params["target_chnl_type"] (fallback "da"), rate fallback 8e9.
py::object target_srate(py::handle params);

// round(float(width) / 4e-9)
Val width_cycles(py::handle width);
// round(float(width * srate)); refuses non-numbers first.
Val width_samples(py::handle width, py::handle srate);
// ceil(points / round(srate * 4e-9))
Val points_cycles(py::handle points, py::handle srate);
// int(points); refuses texts.
Val points_int(py::handle points);
// int(x)
Val to_int(py::handle x);
// int(x / clock)
Val clock_count(py::handle x, py::handle clock);
// x * 32767
py::object amp_code(py::handle amp);
// round(freq * 4294967296 / 2.5e8 / 32), round(phase * 65536 / (2 pi) / 32)
Val freq_word(py::handle freq);
Val phase_word(py::handle phase);

// Generic integer-like arithmetic with a machine fast path.
Val sub(const Val &a, const Val &b);
Val add(const Val &a, const Val &b);
Val floordiv(const Val &a, std::int64_t b);

// Channel mask of frequency channel numbers 0..7 (others skipped).
Val channel_mask(py::handle fre);
// Texts of a mask: "0b" + 8 digits, "0x" + lower-case hex, "0x" + 2 upper-case.
void append_mask_bin8(std::string &s, const Val &mask);
void append_mask_hex(std::string &s, const Val &mask);
void append_mask_hex2(std::string &s, const Val &mask);


}  // namespace velmora::ir::timing_play
