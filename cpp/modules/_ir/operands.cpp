/*
 * Computes the numbers instructions need (cycle and sample counts, frequency and phase words,
 * channel masks) from operands that arrive as Python objects. A formula typically tries a C++ path
 * for plain ints and floats first and, when that declines, repeats the calculation through the
 * interpreter's number calls with the objects held by consts(). Results travel as Val, which the
 * arithmetic and text functions at the end unpack again with as_int(). The compile_params lookups
 * supply the sample rates. Failures leave as py::error_already_set, and callers must hold the GIL.
 */
#include "operands.h"

#include <cmath>

namespace velmora::ir::timing_play {

namespace {

// Passes a new reference through unchanged, or turns the NULL of a failed C API call into a C++
// exception that carries the pending Python error.
PyObject *must(PyObject *p) {
  if (!p) throw py::error_already_set();
  return p;
}

}  // namespace

// The set is built on the first call. If a step throws, the static stays unset and the next call
// starts again. Holding a pointer that is never deleted means no reference is dropped during
// interpreter shutdown.
const Consts &consts() {
  static const Consts *c = [] {
    auto *k = new Consts;
    py::object math = py::module_::import("math");
    k->ceil = py::object(math.attr("ceil")).release().ptr();
    k->cycle = must(PyFloat_FromDouble(4e-9));
    k->e9 = must(PyFloat_FromDouble(1e9));
    k->e_9 = must(PyFloat_FromDouble(1e-9));
    // Made from a long long because 4294967296 does not fit a C long on platforms where that has
    // 32 bits.
    k->two_pow_32 = must(PyLong_FromLongLong(4294967296LL));
    k->f2_5e8 = must(PyFloat_FromDouble(2.5e8));
    k->i32 = must(PyLong_FromLong(32));
    k->i65536 = must(PyLong_FromLong(65536));
    k->two_pi = must(PyFloat_FromDouble(num::kTwoPi));
    k->i32767 = must(PyLong_FromLong(32767));
    k->i0 = must(PyLong_FromLong(0));
    k->i1 = must(PyLong_FromLong(1));
    k->i8 = must(PyLong_FromLong(8));
    k->fmt_02X = must(PyUnicode_FromString("02X"));
    k->fmt_08b = must(PyUnicode_FromString("08b"));
    k->fmt_04b = must(PyUnicode_FromString("04b"));
    k->s_compile_params = must(PyUnicode_InternFromString("compile_params"));
    k->s_get = must(PyUnicode_InternFromString("get"));
    k->k_target_chnl_type = must(PyUnicode_InternFromString("target_chnl_type"));
    k->k_da_srate = must(PyUnicode_InternFromString("da_srate"));
    k->k_ad_srate = must(PyUnicode_InternFromString("ad_srate"));
    k->k_base_clock = must(PyUnicode_InternFromString("base_clock"));
    k->k_srate_suffix = must(PyUnicode_InternFromString("_srate"));
    k->s_da = must(PyUnicode_InternFromString("da"));
    k->s_ad = must(PyUnicode_InternFromString("ad"));
    k->f8e9 = must(PyFloat_FromDouble(8e9));
    k->f4e9 = must(PyFloat_FromDouble(4e9));
    k->f3_2e_8 = must(PyFloat_FromDouble(3.2e-8));
    k->no_params = must(PyDict_New());
    return k;
  }();
  return *c;
}

// A false is_int does not mean "no integer": py_round and to_int may leave a Python int in o,
// which is unpacked here if it fits. On false, out must not be used.
bool Val::as_int(std::int64_t &out) const {
  if (is_int) {
    out = i;
    return true;
  }
  return exact_int(o.ptr(), out);
}

py::object py_call1(PyObject *fn, PyObject *arg) { return steal(PyObject_CallOneArg(fn, arg)); }


py::object compile_params(py::handle kernel) {
  return steal(PyObject_GetAttr(kernel.ptr(), consts().s_compile_params));
}

py::object compile_params_or_empty(py::handle kernel) {
  // One dict is shared by all kernel-less callers, so writing to the result would change every
  // later lookup.
  if (kernel.is_none()) return py::reinterpret_borrow<py::object>(consts().no_params);
  return compile_params(kernel);
}

py::object get_param(py::handle params, PyObject *key, PyObject *fallback) {
  // Only an exact dict is read directly; a subclass or other mapping goes through its own get(),
  // which it may override. A key that is present with the value None yields None, not the
  // fallback.
  if (PyDict_CheckExact(params.ptr())) {
    PyObject *v = PyDict_GetItemWithError(params.ptr(), key);  // borrowed
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(v ? v : fallback);
  }
  return steal(PyObject_CallMethodObjArgs(params.ptr(), consts().s_get, key, fallback, nullptr));
}

// Without a target_chnl_type the type is "da" and the key "da_srate"; a type "xy" leads to
// "xy_srate". The two comparisons merely save building the key for the common types.
py::object target_srate(py::handle params) {
  const Consts &k = consts();
  py::object chnl = get_param(params, k.k_target_chnl_type, k.s_da);
  PyObject *key;
  // key is a raw pointer, so a key built in the last branch needs this owner until the final
  // lookup is done.
  py::object owned;
  if (PyUnicode_CheckExact(chnl.ptr()) && PyUnicode_Compare(chnl.ptr(), k.s_da) == 0) {
    key = k.k_da_srate;
  } else if (PyUnicode_CheckExact(chnl.ptr()) && PyUnicode_Compare(chnl.ptr(), k.s_ad) == 0) {
    key = k.k_ad_srate;
  } else {
    py::object text = steal(PyObject_Format(chnl.ptr(), nullptr));
    owned = steal(PyUnicode_Concat(text.ptr(), k.k_srate_suffix));
    key = owned.ptr();
  }
  return get_param(params, key, k.f8e9);
}

// A width of 1e-7 s gives 25 cycles. Whatever the fast path declines is calculated again below by
// the interpreter, which then also raises the error, if there is one.
Val width_cycles(py::handle width) {
  double d;
  std::int64_t r;
  if (PyFloat_CheckExact(width.ptr()) || PyLong_CheckExact(width.ptr())) {
    // float() of an int is correctly rounded by both the interpreter and
    // the C++ conversion; overflow leaves this branch
    bool ok = true;
    if (PyFloat_CheckExact(width.ptr())) {
      d = PyFloat_AS_DOUBLE(width.ptr());
    } else {
      d = PyLong_AsDouble(width.ptr());
      // -1.0 is both a valid result and the error mark, so the error indicator decides. Clearing
      // it loses nothing: PyNumber_Float below fails on the same oversized int and raises again.
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        ok = false;
      }
    }
    if (ok && seconds_to_cycles(d, r)) return Val::of(r);
  }
  py::object f = steal(PyNumber_Float(width.ptr()));
  py::object q = steal(PyNumber_TrueDivide(f.ptr(), consts().cycle));
  return Val::of(py_round(q.ptr()));
}

// Texts and bytes are ruled out before PyNumber_Check, so a str subclass that defines __int__ or
// __float__ is refused as well.
static bool is_number(PyObject *o) {
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) return false;
  return PyNumber_Check(o) == 1;
}

Val width_samples(py::handle width, py::handle srate) {
  PyObject *w = width.ptr(), *s = srate.ptr();
  // Without this check a text could pass as a number: "3" times an int rate of 2 is "33" in
  // Python, which float() reads as 33.0.
  if (!is_number(w)) {
    PyErr_Format(PyExc_TypeError, "wait width must be a number, not '%.200s'", Py_TYPE(w)->tp_name);
    throw py::error_already_set();
  }
  std::int64_t r;
  // Two ints are multiplied exactly and converted to double once, as float(width * srate) does.
  // Converting each first could round twice. A product beyond int64 goes to the interpreter's
  // unbounded ints.
  if (PyLong_CheckExact(w) && PyLong_CheckExact(s)) {
    std::int64_t a, b, p;
    if (exact_int(w, a) && exact_int(s, b) && !__builtin_mul_overflow(a, b, &p) &&
        round_i64(static_cast<double>(p), r))
      return Val::of(r);
  } else {
    double a, b;
    if ((PyFloat_CheckExact(w) || PyFloat_CheckExact(s)) && exact_double(w, a) && exact_double(s, b) &&
        round_i64(a * b, r))
      return Val::of(r);
  }
  py::object p = steal(PyNumber_Multiply(w, s));
  py::object f = steal(PyNumber_Float(p.ptr()));
  return Val::of(py_round(f.ptr()));
}

// The samples per cycle are rounded first, then the division is rounded up: at 8e9 a cycle has 32
// samples, so 100 points take ceil(3.125) = 4 cycles. With plain numbers, a rate so low that the
// block rounds to 0 ends in ZeroDivisionError on the interpreter path.
Val points_cycles(py::handle points, py::handle srate) {
  double s, p;
  std::int64_t block, r;
  if (exact_double(srate.ptr(), s) && samples_per_cycle(s, block)) {
    std::int64_t pi;
    if (PyLong_CheckExact(points.ptr()) && exact_int(points.ptr(), pi)) {
      if (points_to_cycles(pi, block, r)) return Val::of(r);
    } else if (PyFloat_CheckExact(points.ptr()) && exact_double(points.ptr(), p)) {
      if (points_to_cycles(p, block, r)) return Val::of(r);
    }
  }
  py::object prod = steal(PyNumber_Multiply(srate.ptr(), consts().cycle));
  py::object blk = py_round(prod.ptr());
  py::object q = steal(PyNumber_TrueDivide(points.ptr(), blk.ptr()));
  return Val::of(py_call1(consts().ceil, q.ptr()));
}

// Floats are cut toward zero, 7.9 to 7. Texts are refused by hand because int("12") would
// otherwise quietly give 12.
Val points_int(py::handle points) {
  PyObject *p = points.ptr();
  if (PyLong_CheckExact(p)) return Val::of(py::reinterpret_borrow<py::object>(p));
  std::int64_t r;
  if (PyFloat_CheckExact(p) && trunc_i64(PyFloat_AS_DOUBLE(p), r)) return Val::of(r);
  if (PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) {
    PyErr_Format(PyExc_TypeError, "sample count must be a number, not '%.200s'", Py_TYPE(p)->tp_name);
    throw py::error_already_set();
  }
  return Val::steal(PyNumber_Long(p));
}

// Unlike points_int, this accepts what int() accepts, so "12" becomes 12. A plain int is passed on
// as the object it is, whatever its size.
Val to_int(py::handle x) {
  PyObject *p = x.ptr();
  if (PyLong_CheckExact(p)) return Val::of(py::reinterpret_borrow<py::object>(p));
  std::int64_t r;
  if (PyFloat_CheckExact(p) && trunc_i64(PyFloat_AS_DOUBLE(p), r)) return Val::of(r);
  return Val::steal(PyNumber_Long(p));
}

// Cuts the quotient toward zero instead of rounding it: -3 over a clock of 2 is -1.5 and gives -1.
Val clock_count(py::handle x, py::handle clock) {
  double a, c;
  std::int64_t r;
  if (exact_double(x.ptr(), a) && exact_double(clock.ptr(), c) && timing_play::clock_count(a, c, r)) return Val::of(r);
  py::object q = steal(PyNumber_TrueDivide(x.ptr(), clock.ptr()));
  return Val::steal(PyNumber_Long(q.ptr()));
}

// Nothing is rounded here: 0.5 gives the float 16383.5, while the int 1 gives the int 32767. That
// is why the result is an object and not a machine integer.
py::object amp_code(py::handle amp) {
  PyObject *a = amp.ptr();
  if (PyFloat_CheckExact(a)) return steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(a) * 32767.0));
  std::int64_t v, p;
  if (exact_int(a, v) && !__builtin_mul_overflow(v, std::int64_t{32767}, &p)) return steal(PyLong_FromLongLong(p));
  return steal(PyNumber_Multiply(a, consts().i32767));
}

// A frequency of 2.5e8 gives 4294967296 / 32 = 134217728. The interpreter path keeps the
// multiplication and both divisions as separate steps, because merging constants could change the
// last bit and so a rounding.
Val freq_word(py::handle freq) {
  double f;
  std::int64_t r;
  if (exact_double(freq.ptr(), f) && play_freq_word(f, r)) return Val::of(r);
  const Consts &k = consts();
  py::object a = steal(PyNumber_Multiply(freq.ptr(), k.two_pow_32));
  py::object b = steal(PyNumber_TrueDivide(a.ptr(), k.f2_5e8));
  py::object c = steal(PyNumber_TrueDivide(b.ptr(), k.i32));
  return Val::of(py_round(c.ptr()));
}

// A phase of pi gives 32768 / 32 = 1024. The interpreter path does not wrap at a full turn: 4 pi
// gives 4096, not 0.
Val phase_word(py::handle phase) {
  double f;
  std::int64_t r;
  if (exact_double(phase.ptr(), f) && play_phase_word(f, r)) return Val::of(r);
  const Consts &k = consts();
  py::object a = steal(PyNumber_Multiply(phase.ptr(), k.i65536));
  py::object b = steal(PyNumber_TrueDivide(a.ptr(), k.two_pi));
  py::object c = steal(PyNumber_TrueDivide(b.ptr(), k.i32));
  return Val::of(py_round(c.ptr()));
}

// On overflow r holds a wrapped value and is dropped; the interpreter then subtracts the original
// operands without a size limit. add() works the same way.
Val sub(const Val &a, const Val &b) {
  std::int64_t x, y, r;
  if (a.as_int(x) && b.as_int(y) && !__builtin_sub_overflow(x, y, &r)) return Val::of(r);
  return Val::steal(PyNumber_Subtract(a.py().ptr(), b.py().ptr()));
}

Val add(const Val &a, const Val &b) {
  std::int64_t x, y, r;
  if (a.as_int(x) && b.as_int(y) && !__builtin_add_overflow(x, y, &r)) return Val::of(r);
  return Val::steal(PyNumber_Add(a.py().ptr(), b.py().ptr()));
}

// Rounds down like Python's //, so -7 by 2 gives -4 and not -3. For ints, a divisor of 0 ends in
// the interpreter's ZeroDivisionError.
Val floordiv(const Val &a, std::int64_t b) {
  std::int64_t x, r;
  if (a.as_int(x) && num::floordiv(x, b, r)) return Val::of(r);
  py::object d = steal(PyLong_FromLongLong(b));
  return Val::steal(PyNumber_FloorDivide(a.py().ptr(), d.ptr()));
}

// The error of an entry of a channel list that does not compare with or
// shift as a channel number: a TypeError is raised again naming the entry
// and the numbers a channel takes; any other error goes on as it is.
[[noreturn]] static void refuse_channel_entry(py::handle entry) {
  // Expects a Python error to be pending; callers come here straight after a failed comparison or
  // shift.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyObject *et, *ev, *tb;
  // Fetching clears the pending error, so that repr() below can run, and normalizing makes ev a
  // real exception object that can serve as a cause. If repr() itself fails, its error is raised
  // instead.
  PyErr_Fetch(&et, &ev, &tb);
  PyErr_NormalizeException(&et, &ev, &tb);
  py::object cause = py::reinterpret_steal<py::object>(ev);
  Py_XDECREF(et);
  Py_XDECREF(tb);
  py::object shown = steal(PyObject_Repr(entry.ptr()));
  PyErr_Format(PyExc_TypeError,
               "the channel %U is no channel number: a channel list holds the numbers 0 to 7 (others are skipped)",
               shown.ptr());
  PyObject *et2, *ev2, *tb2;
  PyErr_Fetch(&et2, &ev2, &tb2);
  PyErr_NormalizeException(&et2, &ev2, &tb2);
  // PyException_SetCause takes over the reference, hence release(). PyErr_Restore likewise takes
  // all three of its arguments, so nothing is left to drop.
  if (cause) PyException_SetCause(ev2, cause.release().ptr());
  PyErr_Restore(et2, ev2, tb2);
  throw py::error_already_set();
}

// Channel n sets bit n: [0, 2, 9] gives 1 | 4 = 5, with 9 skipped. Repeated channels change
// nothing, and an empty list gives 0.
Val channel_mask(py::handle fre) {
  const Consts &k = consts();
  // A list or tuple of plain ints (the common case): read in place, no iterator made (nothing runs
  // Python code, so the list cannot change meanwhile).
  if (PyList_CheckExact(fre.ptr()) || PyTuple_CheckExact(fre.ptr())) {
    std::uint64_t bits = 0;
    bool plain = true;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(fre.ptr());
    PyObject *const *items = PySequence_Fast_ITEMS(fre.ptr());
    for (Py_ssize_t i = 0; plain && i < size; ++i) {
      PyObject *raw = items[i];
      int overflow = 0;
      const long long v = PyLong_CheckExact(raw) ? PyLong_AsLongLongAndOverflow(raw, &overflow) : 0;
      // The first entry that is not an exact int (a bool or numpy scalar, say) ends this loop. The
      // bits gathered so far are dropped and the loop below reads the list again from the start.
      plain = PyLong_CheckExact(raw);
      if (plain && !overflow) bits |= channel_bit(v);
    }
    if (plain) return Val::of(static_cast<std::int64_t>(bits));
  }
  // fast collects plain ints throughout, slow the other entries. For [1, np.int64(3), 5], slow
  // starts from fast = 2 and becomes 10, fast ends as 34, and the final OR gives 42.
  std::uint64_t fast = 0;
  py::object slow;  // the mask as the interpreter builds it, once an entry is not a plain int
  py::object it = steal(PyObject_GetIter(fre.ptr()));
  while (PyObject *raw = PyIter_Next(it.ptr())) {
    py::object n = py::reinterpret_steal<py::object>(raw);
    if (PyLong_CheckExact(raw)) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(raw, &overflow);
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      // An int too big for long long is certainly outside 0 to 7, so it is skipped like any other
      // number out of range.
      if (!overflow) fast |= channel_bit(v);
      continue;
    }
    // 0 <= n < 8, then mask |= 1 << n, as the interpreter does them; an
    // entry that is no number to compare or shift is named with the range
    int t = PyObject_RichCompareBool(k.i0, raw, Py_LE);
    if (t > 0) t = PyObject_RichCompareBool(raw, k.i8, Py_LT);
    if (t < 0) refuse_channel_entry(n);
    if (!t) continue;
    // A value can pass the range test and still fail here: 2.5 lies between 0 and 8 but cannot be
    // a shift count, so it is reported as a bad channel.
    PyObject *shifted = PyNumber_Lshift(k.i1, raw);
    if (!shifted) refuse_channel_entry(n);
    py::object bit = steal(shifted);
    if (!slow) slow = steal(PyLong_FromUnsignedLongLong(fast));
    slow = steal(PyNumber_Or(slow.ptr(), bit.ptr()));
  }
  // PyIter_Next returns NULL both at the end and on failure; without this check an iterator that
  // raised midway would yield a partial mask.
  if (PyErr_Occurred()) throw py::error_already_set();
  if (!slow) return Val::of(static_cast<std::int64_t>(fast));
  // Plain ints that came after slow was started are only in fast, so they are merged here. Bits
  // already present in both are unaffected by the OR.
  if (fast) {
    py::object f = steal(PyLong_FromUnsignedLongLong(fast));
    slow = steal(PyNumber_Or(slow.ptr(), f.ptr()));
  }
  return Val::of(std::move(slow));
}

static void append_formatted(std::string &s, const Val &v, PyObject *spec) {
  py::object t = steal(PyObject_Format(v.py().ptr(), spec));
  velmora::rt::append_str(s, t);
}

// 5 becomes "0b00000101". Negative masks take the interpreter's format, where the sign counts
// toward the eight places: -1 becomes "0b-0000001".
void append_mask_bin8(std::string &s, const Val &mask) {
  std::int64_t m;
  if (mask.as_int(m) && m >= 0) {
    append_bin(s, static_cast<std::uint64_t>(m), 8);
    return;
  }
  s += "0b";
  append_formatted(s, mask, consts().fmt_08b);
}

void append_mask_hex(std::string &s, const Val &mask) {
  std::int64_t m;
  if (mask.as_int(m) && m >= 0) {
    append_hex_lower(s, static_cast<std::uint64_t>(m));
    return;
  }
  // PyNumber_ToBase writes the "0x" itself, so no prefix is added, unlike in the two neighbours.
  // There is no padding: 10 becomes "0xa".
  py::object t = steal(PyNumber_ToBase(mask.py().ptr(), 16));
  velmora::rt::append_str(s, t);
}

// Two digits are the minimum, not a limit: 10 becomes "0x0A" and 511 becomes "0x1FF".
void append_mask_hex2(std::string &s, const Val &mask) {
  std::int64_t m;
  if (mask.as_int(m) && m >= 0) {
    append_hex2_upper(s, static_cast<std::uint64_t>(m));
    return;
  }
  s += "0x";
  append_formatted(s, mask, consts().fmt_02X);
}

}  // namespace velmora::ir::timing_play
