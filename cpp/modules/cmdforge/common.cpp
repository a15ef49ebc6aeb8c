/*
 * Turns Python values into the fixed-size command words of the cmdforge module and holds the
 * lookups that work rests on. One State, reached through st(), carries the classes, interned names
 * and kind table, and it has to be filled before the helpers that read it are called. Numeric
 * helpers try a plain C++ path for exact floats and small ints and hand other objects to Python's
 * own protocol. Failures leave as C++ exceptions that carry a Python error. FastSettings::load()
 * instead marks unusable settings with flags, so its callers must test those before using a value.
 */
#include "common.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora::bind::cmdforge {

State &st() {
  static State *s = new State();  // leaked on purpose: outlives the interpreter
  return *s;
}

void raise_assembly(const std::string &msg) { raise(st().assembly_error, msg); }

// An absent attribute is a normal outcome here and gives null; only errors other than
// AttributeError throw. The caller owns a non-null result.
PyObject *lookup_attr(PyObject *o, PyObject *name) {
  PyObject *r = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  if (PyObject_GetOptionalAttr(o, name, &r) < 0) throw_py();
#else
  if (_PyObject_LookupAttr(o, name, &r) < 0) throw_py();
#endif
  return r;
}

std::string to_utf8(PyObject *s) {
  Py_ssize_t n;
  const char *c = PyUnicode_AsUTF8AndSize(s, &n);
  if (!c) throw_py();
  // The UTF-8 buffer belongs to the str object, so it is copied; passing the length keeps embedded
  // NUL characters.
  return std::string(c, static_cast<std::size_t>(n));
}

std::string repr_of(PyObject *o) {
  py::object r = steal(PyObject_Repr(o));
  return to_utf8(r.ptr());
}

std::string str_of(PyObject *o) {
  std::string out;
  rt::append_str(out, o);
  return out;
}

// _PyType_Name drops everything up to the last dot, so a tp_name of "numpy.int64" gives "int64".
std::string type_name(PyObject *o) { return Py_TYPE(o)->tp_name ? std::string(_PyType_Name(Py_TYPE(o))) : ""; }

namespace {
inline int kind_slot(const void *type) {
  // Drops the low six address bits and keeps the next six: address 0x1040 gives 0x41, and masking
  // with 63 leaves slot 1. The mask works as a modulo only while kKindSlots is a power of two.
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(type) >> 6) & (State::kKindSlots - 1));
}
}  // namespace

// Enters each registered class at its home slot or the next free one, wrapping from 63 to 0. Slots
// are not cleared first, so this is to be run once; a second run would enter every class again.
void build_kind_table() {
  State &s = st();
  for (int k = 1; k < K_COUNT; ++k) {
    if (!s.types[k]) continue;
    int i = kind_slot(s.types[k]);
    while (s.kind_type[i]) i = (i + 1) & (State::kKindSlots - 1);
    s.kind_type[i] = s.types[k];
    s.kind_of[i] = static_cast<Kind>(k);
  }
}

// The table holds at most K_COUNT of its 64 slots, so every probe run ends
// at an empty slot.
Kind exact_kind(PyObject *o) {
  const PyObject *t = reinterpret_cast<const PyObject *>(Py_TYPE(o));
  const State &s = st();
  for (int i = kind_slot(t);; i = (i + 1) & (State::kKindSlots - 1)) {
    // Only the address is compared, so an instance of a subclass ends at an empty slot and yields
    // K_NONE.
    if (s.kind_type[i] == t) return s.kind_of[i];
    if (!s.kind_type[i]) return K_NONE;
  }
}

bool is_instance(PyObject *o, Kind k) {
  PyObject *t = st().types[k];
  // The exact type match avoids the full isinstance protocol, which can run Python code and fail.
  if (reinterpret_cast<PyObject *>(Py_TYPE(o)) == t) return true;
  int r = PyObject_IsInstance(o, t);
  if (r < 0) throw_py();
  return r == 1;
}

py::object config() {
  PyObject *c = PyDict_GetItemWithError(st().module_dict, st().n.global_config);
  if (!c) {
    // A null without an error set means the name is simply missing, so the NameError a Python
    // global look-up would give is set here.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'global_config' is not defined");
    throw_py();
  }
  return borrow(c);
}

py::object cfg(PyObject *key) {
  // Holding the table keeps it alive while PyObject_GetItem runs, since a user key or mapping may
  // execute code that rebinds global_config.
  py::object c = config();
  return steal(PyObject_GetItem(c.ptr(), key));
}

bool exact_number(PyObject *o, double &d) {
  if (PyFloat_CheckExact(o)) {
    d = PyFloat_AS_DOUBLE(o);
    return true;
  }
  std::int64_t v;
  // Up to 2^53 every integer has an exact double; 2^53 + 1 = 9007199254740993 has none, so it is
  // refused rather than silently rounded.
  if (exact_int(o, v) && v <= (std::int64_t(1) << 53) && v >= -(std::int64_t(1) << 53)) {
    d = static_cast<double>(v);
    return true;
  }
  return false;
}

double as_double(PyObject *o) {
  double d = PyFloat_AsDouble(o);
  // -1.0 is both a legal value and the error marker, so the error indicator decides.
  if (d == -1.0 && PyErr_Occurred()) throw_py();
  return d;
}

double float_of(PyObject *o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  // PyNumber_Float also parses text such as "1.5", which as_double rejects with a TypeError.
  py::object f = steal(PyNumber_Float(o));
  return PyFloat_AS_DOUBLE(f.ptr());
}

py::object round_obj(PyObject *q) {
  if (PyFloat_CheckExact(q)) return rt::round_to_pyint(PyFloat_AS_DOUBLE(q));
  return steal(PyObject_CallOneArg(st().builtin_round, q));
}

py::object round_quotient_obj(PyObject *a, PyObject *b) {
  double x, y;
  if (exact_number(a, x) && exact_number(b, y)) {
    // C++ division would yield an infinity or NaN here, so Python's exception is raised by hand.
    // -0.0 compares equal to 0.0 and is caught too.
    if (y == 0.0) {
      PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
      throw_py();
    }
    return rt::round_to_pyint(x / y);
  }
  py::object q = steal(PyNumber_TrueDivide(a, b));
  return round_obj(q.ptr());
}

py::object trunc_obj(PyObject *q) {
  if (PyFloat_CheckExact(q)) return rt::trunc_to_pyint(PyFloat_AS_DOUBLE(q));
  return steal(PyNumber_Long(q));
}

PyObject *qnumber_value(PyObject *o) {
  if (reinterpret_cast<PyObject *>(Py_TYPE(o)) != st().qnumber) return nullptr;
  PyObject *d = PyObject_GenericGetDict(o, nullptr);
  if (!d) {
    PyErr_Clear();
    return nullptr;
  }
  // The result stays valid only while the box lives and its value is not rebound, so a caller that
  // runs Python code in between must take its own reference.
  PyObject *v = dict_get(d, st().n.value);  // borrowed; the box holds it
  Py_DECREF(d);
  return v;
}

// ---- packing ----

namespace {

const char *kind_text(PyObject *o) { return Py_TYPE(o)->tp_name; }

std::string drive_field_text(int slot) {
  const auto &f = core::drive_field(slot);
  return "drive word slot " + std::to_string(slot) + " (byte" + (f.width > 1 ? "s " : " ") + f.bytes + ")";
}

std::string probe_field_text(int slot) {
  // Slots count down from the end of the word: with eight slots, s0 is bytes 14-15 and s7 is bytes
  // 0-1.
  const int b = 2 * (core::kProbeSlots - 1 - slot);
  return "probe word slot s" + std::to_string(slot) + " (bytes " + std::to_string(b) + "-" + std::to_string(b + 1) +
         ")";
}

// One slot value as int64, raising struct.error for a non-integer; values
// beyond int64 are reported as out of range with their text.
template <class RangeFn>
std::int64_t slot_value(PyObject *v, const std::string &field, std::uint64_t max, RangeFn &&range_error) {
  py::object idx;
  PyObject *iv = v;
  // bool is a subclass of int, so True passes as 1; other types need __index__, which rules out
  // floats.
  if (!PyLong_Check(v)) {
    if (!PyIndex_Check(v))
      raise(st().struct_error, field + " requires an integer in 0.." + std::to_string(max) + ", got " +
                                   kind_text(v));
    idx = steal(PyNumber_Index(v));
    iv = idx.ptr();
  }
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(iv, &overflow);
  if (x == -1 && PyErr_Occurred()) throw_py();
  // On overflow the conversion returns -1 with no error set, so range_error must throw; otherwise
  // that -1 would be passed on as the slot's value. The limit max is used here only for the
  // message, and the caller checks the range.
  if (overflow) range_error(str_of(iv));
  return x;
}

}  // namespace

void raise_slot_range_drive(int slot, const std::string &value_text) {
  raise(st().struct_error, drive_field_text(slot) + " requires 0 <= number <= " +
                               std::to_string(core::drive_field(slot).max) + ", got " + value_text);
}

void raise_slot_range_probe(int slot, const std::string &value_text) {
  raise(st().struct_error, probe_field_text(slot) + " requires 0 <= number <= 65535, got " + value_text);
}

// The slot values are read from a snapshot of the list: a value's __index__
// may change the list itself while the values are converted.
void pack_slot_list_drive(PyObject *list, std::uint8_t *out) {
  py::object items = steal(PySequence_Tuple(list));
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  if (n != core::kDriveSlots)
    raise(st().struct_error, "drive word takes 9 slot values, got " + std::to_string(n));
  std::int64_t slots[core::kDriveSlots];
  for (int i = 0; i < core::kDriveSlots; ++i) {
    PyObject *v = PyTuple_GET_ITEM(items.ptr(), i);
    slots[i] = slot_value(v, drive_field_text(i), core::drive_field(i).max,
                          [i](const std::string &t) { raise_slot_range_drive(i, t); });
    // The sign is tested first, so the unsigned cast only ever sees non-negative numbers.
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > core::drive_field(i).max)
      raise_slot_range_drive(i, std::to_string(slots[i]));
  }
  // Reached only once every slot has passed, so out is untouched when an error is raised.
  core::pack_drive(slots, out);
}

void pack_slot_list_probe(PyObject *list, std::uint8_t *out) {
  py::object items = steal(PySequence_Tuple(list));
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  if (n != core::kProbeSlots)
    raise(st().struct_error, "probe word takes 8 slot values, got " + std::to_string(n));
  std::int64_t slots[core::kProbeSlots];
  for (int i = 0; i < core::kProbeSlots; ++i) {
    PyObject *v = PyTuple_GET_ITEM(items.ptr(), i);
    slots[i] = slot_value(v, probe_field_text(i), core::kProbeSlotMax,
                          [i](const std::string &t) { raise_slot_range_probe(i, t); });
    // Catches values that fit int64 but not the slot: 65536 and -1 both end here.
    if (slots[i] < 0 || static_cast<std::uint64_t>(slots[i]) > core::kProbeSlotMax)
      raise_slot_range_probe(i, std::to_string(slots[i]));
  }
  core::pack_probe(slots, out);
}

py::bytes list2bytes_drive(py::handle cmd) {
  rt::require_exact(cmd, &PyList_Type, "cmd", "list");
  std::uint8_t buf[core::kDriveWordBytes];
  pack_slot_list_drive(cmd.ptr(), buf);
  return py::bytes(reinterpret_cast<const char *>(buf), sizeof buf);
}

py::bytes list2bytes_probe(py::handle cmd) {
  rt::require_exact(cmd, &PyList_Type, "cmd", "list");
  std::uint8_t buf[core::kProbeWordBytes];
  pack_slot_list_probe(cmd.ptr(), buf);
  return py::bytes(reinterpret_cast<const char *>(buf), sizeof buf);
}

// ---- frequency and phase words ----

bool frequency_word_fast(double freq, double rate, std::int64_t &out) {
  double rounded;
  // False covers NaN, infinite and out-of-range results alike; out is to be used only on true.
  return core::frequency_word(freq, rate, out, rounded) == core::Conv::ok;
}

py::object frequency_word_obj(PyObject *freq) {
  // The rate is read from the settings on every call, so a changed OUTSrate takes effect at once
  // and a missing one raises KeyError before freq is converted.
  py::object rate_o = cfg(st().n.OUTSrate);
  const double rate = as_double(rate_o.ptr());
  const double f = as_double(freq);
  std::int64_t w;
  double rounded;
  switch (core::frequency_word(f, rate, w, rounded)) {
    case core::Conv::ok:
      return steal(PyLong_FromLongLong(w));
    case core::Conv::nan:
      raise(PyExc_ValueError, "cannot convert float NaN to integer (frequency " + num::float_str(f) + " Hz)");
    case core::Conv::inf:
      raise(PyExc_OverflowError,
            "cannot convert float infinity to integer (frequency " + num::float_str(f) + " Hz)");
    default:
      break;
  }
  // What remains is a finite word outside 32 bits; rounded is converted to a Python int so that
  // the message can show it.
  py::object wi = rt::round_to_pyint(rounded);
  raise(PyExc_OverflowError, "frequency " + num::float_str(f) + " Hz gives the word " + str_of(wi.ptr()) +
                                 ", outside 0..4294967295");
}

py::object phase_word_obj(PyObject *phase) {
  const double p = as_double(phase);
  std::int64_t w;
  if (core::phase_word(p, w) != core::Conv::ok)
    raise(PyExc_ValueError, "phase " + num::float_str(p) + " rad is not finite");
  return steal(PyLong_FromLongLong(w));
}

// ---- settings snapshot ----

void FastSettings::load() {
  PyObject *c = PyDict_GetItem(st().module_dict, st().n.global_config);
  // A dict subclass may override its look-up, so it is treated like a missing table and every flag
  // ends up false.
  if (c && !PyDict_CheckExact(c)) c = nullptr;
  auto get = [c](PyObject *key, double &d) {
    PyObject *v = c ? dict_get(c, key) : nullptr;
    return v && exact_number(v, d);
  };
  rate_ok = get(st().n.OUTSrate, rate);
  pzs_ok = get(st().n.play_zero_step, pzs);
  // The value must be a plain number and also non-zero: a setting of int 0 converts to 0.0 and
  // leaves the flag false.
  estep_ok = get(st().n.envelope_step, estep) && estep != 0.0;
  cstep_ok = get(st().n.capture_step, cstep) && cstep != 0.0;
  maxw_ok = get(st().n.max_capture_width, maxw);
  if (rate_ok && rate == 0.0) rate_ok = false;
  // Name this snapshot: same values (bit for bit) as the last one loaded
  // keep its number, anything else gets a new one.
  struct Last {
    bool valid = false;
    bool ok[5];
    double v[5];
    std::uint32_t gen = 0;
  };
  static Last *last = new Last();  // leaked: outlives the interpreter
  const bool ok_now[5] = {rate_ok, pzs_ok, estep_ok, cstep_ok, maxw_ok};
  const double v_now[5] = {rate, pzs, estep, cstep, maxw};
  // Comparing bytes lets a NaN match itself, where == would give a new number on every load; it
  // also tells 0.0 from -0.0.
  if (!last->valid || std::memcmp(last->ok, ok_now, sizeof ok_now) != 0 ||
      std::memcmp(last->v, v_now, sizeof v_now) != 0) {
    last->valid = true;
    std::memcpy(last->ok, ok_now, sizeof ok_now);
    std::memcpy(last->v, v_now, sizeof v_now);
    // Only the last snapshot is remembered: loading settings A, B, then A again gives 1, 2, 3, so
    // going back to old values does not bring back their old number.
    ++last->gen;
  }
  gen = last->gen;
}

}  // namespace velmora::bind::cmdforge
