// The waveform-memory optimiser's steps on objects (see ddr_steps.h).
#include "modules/_optimizations/ddr_steps.h"

#include <climits>
#include <cmath>

#include "runtime/ir/ir.h"
#include "runtime/ir/kernel_report.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::optimizations {

// Carries out on Python objects what the core's plans decide by position. The two kind functions
// reduce each item to the few kinds a plan tells apart, and cap_of supplies the limits for
// trimming. Once a plan exists, delay_play writes the start delays, and names followed by
// name_instead moves a label off a dropped item. Everything shares one set of interned keys, built
// on first use.
const DdrKeys &ddr_keys() {
  static const DdrKeys keys{rt::key("ir_sub"), rt::key("width"),  rt::key("wave_delay"),
                            rt::key("mode"),   rt::key("enable"), rt::key("tag"),
                            rt::key("MAX_NOP_MAP"), rt::key("DEFAULT_MAX_NOP_COUNT"),
                            rt::key("_optimize_useless_nop"), rt::key("get")};
  return keys;
}

// The class kind is tested before the categories, so an IRWaitTrig is an owner even if its
// categories include kLoadDDR.
opt::Kind rewrite_kind(rt::Kind kind, std::uint32_t cats) {
  if (kind == rt::Kind::IRWaitTrig) return opt::Kind::owner;
  if (kind == rt::Kind::IRPlaceholder) return opt::Kind::label;
  if (kind == rt::Kind::IRWait) return opt::Kind::wait;
  if (kind == rt::Kind::IRDelay) return opt::Kind::delay;
  if (cats & rt::kLoadDDR) return opt::Kind::play;
  return opt::Kind::other;
}

// Waits, delays and plays all fall to other here, which is the kind the callers look up a cap for.
opt::Kind trim_kind(rt::Kind kind) {
  if (kind == rt::Kind::IRNop) return opt::Kind::nop;
  if (kind == rt::Kind::IRPlaceholder) return opt::Kind::label;
  return opt::Kind::other;
}

void delay_play(PyObject *wait, PyObject *play, bool again) {
  const DdrKeys &k = ddr_keys();
  py::object width = rt::field(wait, k.width);
  py::object delay = width;
  // Waits of 10 and then 20 before one play: the first call overwrites any delay from an earlier
  // run with 10, the second adds to give 30.
  if (again) {
    // Two widths the kernel gave: their sum, or (objects that only convert to
    // float) the sum of their floats; one that is no number is refused at the
    // wait's kernel line.
    try {
      py::object before = rt::field(play, k.wave_delay);
      PyObject *sum = PyNumber_Add(before.ptr(), width.ptr());
      if (!sum && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        const double a = PyFloat_AsDouble(before.ptr());
        // -1.0 is also a valid float, so only a pending Python error marks failure.
        if (a == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        const double b = PyFloat_AsDouble(width.ptr());
        if (b == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        sum = PyFloat_FromDouble(a + b);
      }
      delay = rt::steal(sum);
    } catch (py::error_already_set &e) {
      rt::rethrow_at_kernel_line(nullptr, wait, e);
    }
  }
  rt::set_field(play, k.wave_delay, delay.ptr());
  py::object two = py::int_(2);
  // OR keeps the other mode bits and is harmless when repeated: 1 becomes 3, and 3 stays 3.
  py::object mode = rt::steal(PyNumber_Or(rt::field(play, k.mode).ptr(), two.ptr()));
  rt::set_field(play, k.mode, mode.ptr());
}

bool names(PyObject *label, PyObject *dropped) {
  py::object label_tag = rt::attr(label, ddr_keys().tag);
  py::object dropped_tag = rt::attr(dropped, ddr_keys().tag);
  const int same = PyObject_RichCompareBool(label_tag.ptr(), dropped_tag.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same != 0;
}

void name_instead(PyObject *label, PyObject *kept) { rt::set_attr(label, ddr_keys().tag, rt::attr(kept, ddr_keys().tag)); }

std::int64_t cap_of(PyObject *type, PyObject *map, PyObject *fallback) {
  py::object value;
  if (PyDict_CheckExact(map)) {
    PyObject *v = PyDict_GetItemWithError(map, type);
    // Null without a pending error just means the class has no entry.
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    value = py::reinterpret_borrow<py::object>(v ? v : fallback);
  } else {
    value = rt::steal(PyObject_CallMethodObjArgs(map, ddr_keys().get, type, fallback, nullptr));
  }
  PyObject *v = value.ptr();
  if (PyFloat_Check(v)) {  // a count is kept while count <= cap
    const double d = PyFloat_AS_DOUBLE(v);
    if (std::isnan(d)) return INT64_MIN;
    // Bounds just inside the 64-bit range (about 9.223e18) keep the cast below defined.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    // Flooring suits a whole count: 2.5 admits 2 but not 3, and -0.5 becomes -1, admitting none.
    return static_cast<std::int64_t>(std::floor(d));
  }
  py::object index = rt::steal(PyNumber_Index(v));
  int overflow = 0;
  const long long cap = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // An integer too big for 64 bits saturates by its sign instead of raising.
  if (overflow) return overflow > 0 ? INT64_MAX : INT64_MIN;
  if (cap == -1 && PyErr_Occurred()) throw py::error_already_set();
  return cap;
}

}  // namespace velmora::bind::optimizations
