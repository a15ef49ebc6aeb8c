// The slot lists of the command records through the Python protocol: every
// record, users' subclasses included, packed from its attributes as the
// record's own operations read them.
#include <cmath>
#include <cstring>

#include "records.h"
#include "core/cmdforge/words.h"
#include "core/tag.h"

namespace velmora::bind::cmdforge {

namespace {
// Each call returns a new reference to the shared int, so a list slot can own it.
py::object zero() { return py::reinterpret_borrow<py::object>(st().zero); }

// The slots of a new list start out null and no Python code runs before they are filled.
// PyList_SET_ITEM takes over a reference, and the items of an initializer_list are const and
// cannot be moved from, hence the inc_ref for each one.
py::list make_list(std::initializer_list<py::object> items) {
  py::list l(items.size());
  std::size_t i = 0;
  for (const auto &o : items) {
    PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), o.inc_ref().ptr());
    ++i;
  }
  return l;
}

// Nine slots per drive word; 5 and 6 are zero for all kinds, which is why the parameters go from
// s4 to s7.
py::list drive_list(py::object s0, py::object s1 = zero(), py::object s2 = zero(), py::object s3 = zero(),
                    py::object s4 = zero(), py::object s7 = zero(), py::object s8 = zero()) {
  return make_list({s0, s1, s2, s3, s4, zero(), zero(), s7, s8});
}

// Slot 1 of the frame records: frame 3 gives 12, or 13 with plus_one. Python arithmetic keeps ints
// of any size exact, and no range is checked here.
py::object times4(PyObject *frame_idx, bool plus_one) {
  py::object four = pyint(4);
  py::object r = steal(PyNumber_Multiply(frame_idx, four.ptr()));
  if (plus_one) {
    py::object one = pyint(1);
    r = steal(PyNumber_Add(r.ptr(), one.ptr()));
  }
  return r;
}

// Head byte of QInsResetF / QInsMov from the record's own table.
py::object head_from_table(PyObject *self, PyObject *key) {
  py::object table = rt::attr(self, st().n.type2head);
  PyObject *v = PyObject_GetItem(table.ptr(), key);
  if (v) return steal(v);
  // Only a missing key is turned into the assembly error naming the accepted keys; any other
  // failure, such as an unhashable key, reaches the caller unchanged.
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  py::object keys = steal(PyObject_CallMethod(table.ptr(), "keys", nullptr));
  raise_assembly(type_name(self) + ".type can only be one of " + str_of(keys.ptr()));
}

// The unit is divided out first and the width by it second, the same order as in drive_fast, so
// both paths round the same quotient. With a play_zero_step of 16 and a rate of 2e9 the unit is
// 8e-9, and a width of 33e-9 gives 4.125, so 4.
py::object idle_count(PyObject *width, py::object *unit_out = nullptr) {
  py::object w = steal(PyNumber_Float(width));
  py::object pzs = cfg(st().n.play_zero_step);
  py::object rate = cfg(st().n.OUTSrate);
  py::object unit = steal(PyNumber_TrueDivide(pzs.ptr(), rate.ptr()));
  py::object q = steal(PyNumber_TrueDivide(w.ptr(), unit.ptr()));
  if (unit_out) *unit_out = unit;
  return round_obj(q.ptr());
}

// Stop minus start, with start handed back so the caller need not read the slice twice. The slice
// set by post_init has None as its stop, so the subtraction fails with a TypeError until a real
// region is assigned.
py::object region_bytes(PyObject *self, py::object *start_out) {
  py::object sl = rt::attr(self, st().n.envelop_slice);
  py::object start = rt::attr(sl.ptr(), st().n.start);
  py::object stop = rt::attr(sl.ptr(), st().n.stop);
  if (start_out) *start_out = start;
  return steal(PyNumber_Subtract(stop.ptr(), start.ptr()));
}

}  // namespace
// ---------------------------------------------------------------------------
// slot lists through the Python protocol (every record, subclasses included)

py::list pack_cmd_generic(Kind k, PyObject *self) {
  // Values stay Python objects throughout, so a subclass may supply properties or number types of
  // its own. Reading them can run user code and raise.
  const Names &n = st().n;
  switch (k) {
    case K_KVX:
    case K_WAIT:
      return drive_list(zero());
    case K_WAITTRIG:
      return drive_list(pyint(0xF4));
    case K_END:
      return drive_list(pyint(0xF8));
    case K_FRAME: {
      py::object fi = rt::attr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), false);
      py::object freq = rt::attr(self, n.freq);
      return drive_list(pyint(0x11), s1, frequency_word_obj(freq.ptr()));
    }
    case K_INCPHASE: {
      py::object fi = rt::attr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), true);
      py::object ph = rt::attr(self, n.phase);
      return drive_list(pyint(0x21), s1, phase_word_obj(ph.ptr()));
    }
    case K_RESETF: {
      py::object type = rt::attr(self, n.type);
      // Lowering happens before the look-up because the table's keys are lower case: "ALL" finds
      // 0x51 here, while the fast path declines such text.
      py::object lowered = steal(PyObject_CallMethodNoArgs(type.ptr(), n.lower));
      py::object head = head_from_table(self, lowered.ptr());
      py::object fi = rt::attr(self, n.frame_idx);
      return drive_list(head, times4(fi.ptr(), false));
    }
    case K_MOV: {
      py::object type = rt::attr(self, n.type);
      // The key is used as it stands, "=" giving 0x38 and "+" giving 0x48.
      py::object head = head_from_table(self, type.ptr());
      return drive_list(head, rt::attr(self, n.reg), rt::attr(self, n.value));
    }
    case K_PLAYZERO: {
      py::object width = rt::attr(self, n.width);
      return drive_list(pyint(0x44), zero(), zero(), idle_count(width.ptr()));
    }
    case K_PLAYWAVE: {
      // Reads go into locals one by one because C++ leaves the evaluation order of call arguments
      // open; this fixes which attribute's error is raised first.
      py::object fi = rt::attr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), false);
      py::object start;
      py::object length = region_bytes(self, &start);
      py::object step = cfg(n.envelope_step);
      // Start and length are truncated separately. With a step of 32, the slice 100 to 200 gives 3
      // and 3, both from 3.125.
      py::object q2 = steal(PyNumber_TrueDivide(start.ptr(), step.ptr()));
      py::object s2 = trunc_obj(q2.ptr());
      py::object q3 = steal(PyNumber_TrueDivide(length.ptr(), step.ptr()));
      py::object s3 = trunc_obj(q3.ptr());
      py::object amp = rt::attr(self, n.amp);
      // Amplitude is scaled to a fraction of 32768, so 0.5 becomes 16384.
      py::object full = pyint(32768);
      py::object a = steal(PyNumber_Multiply(amp.ptr(), full.ptr()));
      py::object s4 = trunc_obj(a.ptr());
      py::object af = rt::attr(self, n.attach_freq);
      py::object s7 = frequency_word_obj(af.ptr());
      py::object ap = rt::attr(self, n.attach_phase);
      py::object s8 = phase_word_obj(ap.ptr());
      return drive_list(pyint(0x04), s1, s2, s3, s4, s7, s8);
    }
    case K_JUMP:
      return drive_list(pyint(0x18), zero(), zero(), rt::attr(self, n.ins_idx));
    case K_JUMPREG: {
      py::object reg = rt::attr(self, n.reg);
      py::object value = rt::attr(self, n.value);
      return drive_list(pyint(0x28), reg, value, rt::attr(self, n.ins_idx));
    }
    case K_JUMPJUDGE: {
      py::object value = rt::attr(self, n.value);
      py::object mask = rt::attr(self, n.mask);
      // This int is both the shift and the register number in slot 1. Mask 3 with value 1 gives
      // 0x30001; the two halves stay apart as long as value is below 65536.
      py::object sixteen = pyint(16);
      py::object hi = steal(PyNumber_Lshift(mask.ptr(), sixteen.ptr()));
      py::object s2 = steal(PyNumber_Or(hi.ptr(), value.ptr()));
      return drive_list(pyint(0x28), sixteen, s2, rt::attr(self, n.ins_idx));
    }
    default:
      break;
  }
  return drive_list(zero());
}

py::list probe_pack_cmd_generic(Kind k, PyObject *self) {
  const Names &n = st().n;
  // Only slots 0, 1, 3 and 7 vary among these probe words.
  auto l8 = [](py::object s0, py::object s1, py::object s3, py::object s7) {
    return make_list({s0, s1, zero(), s3, zero(), zero(), zero(), s7});
  };
  switch (k) {
    case K_PTRIGDELAY: {
      py::object delay = rt::attr(self, n.delay);
      const double d = float_of(delay.ptr());
      py::object q = steal(PyFloat_FromDouble(d / core::kProbeStep));
      py::object len = round_obj(q.ptr());
      py::object flags = rt::attr(self, n.ch_flag);
      py::object all = steal(PyObject_GetItem(flags.ptr(), n.all));
      return l8(pyint(1), all, zero(), len);
    }
    case K_PJUMP:
      return l8(pyint(3), zero(), rt::attr(self, n.ins_idx), zero());
    // A capture has no case above, since it can need three words; capture_bytes_generic builds
    // those.
    default:
      return l8(zero(), zero(), zero(), zero());
  }
}

// Byte form of a capture window through the Python protocol.
py::bytes capture_bytes_generic(PyObject *self) {
  const Names &n = st().n;
  py::object maxw = cfg(n.max_capture_width);
  py::object width = rt::attr(self, n.width);
  // A width equal to the limit passes. A float NaN compares false and goes on to the rounding,
  // whereas the fast path turns it away.
  int gt = PyObject_RichCompareBool(width.ptr(), maxw.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt)
    raise_assembly("Wide range " + str_of(maxw.ptr()) + " when " + str_of(width.ptr()) +
                   " exceeds the maximum capture");
  py::object cstep = cfg(n.capture_step);
  py::object pdelay = rt::attr(self, n.probe_delay);
  py::object d = round_quotient_obj(pdelay.ptr(), cstep.ptr());
  py::object w = round_quotient_obj(width.ptr(), cstep.ptr());
  py::object flags = rt::attr(self, n.ch_flag);
  // The test is on the rounded delay, so one that rounds to zero, or is negative, takes the
  // single-word form. The "da" and "ad" flags are then not looked up and may be absent from the
  // table.
  int pos = PyObject_RichCompareBool(d.ptr(), st().zero, Py_GT);
  if (pos < 0) throw py::error_already_set();
  std::vector<py::list> lists;
  auto flag = [&](PyObject *key) { return steal(PyObject_GetItem(flags.ptr(), key)); };
  auto l8 = [](py::object s1, py::object s5, py::object s7) {
    return make_list({pyint(2), s1, zero(), zero(), zero(), s5, zero(), s7});
  };
  // With w = 100 and d = 20, slots 5 and 7 hold 0 and 20, then 100 and 80, then 100 and 20. The
  // lengths in slot 7 add up to 120, which is w + d.
  if (pos) {
    lists.push_back(l8(flag(n.da), zero(), d));
    lists.push_back(l8(flag(n.all), w, steal(PyNumber_Subtract(w.ptr(), d.ptr()))));
    lists.push_back(l8(flag(n.ad), w, d));
  } else {
    lists.push_back(l8(flag(n.all), w, w));
  }
  // Words lie back to back in list order, each packed into its own stretch of the buffer.
  std::string out(lists.size() * core::kProbeWordBytes, '\0');
  for (std::size_t i = 0; i < lists.size(); ++i)
    pack_slot_list_probe(lists[i].ptr(), reinterpret_cast<std::uint8_t *>(&out[i * core::kProbeWordBytes]));
  return py::bytes(out);
}

// Rounded exactly as w is in capture_bytes_generic, but without the check against the maximum
// width.
py::object capture_len(PyObject *self) {
  py::object width = rt::attr(self, st().n.width);
  py::object cstep = cfg(st().n.capture_step);
  return round_quotient_obj(width.ptr(), cstep.ptr());
}

py::object overhead_generic(Kind k, PyObject *self) {
  switch (k) {
    case K_PLAYZERO: {
      py::object width = rt::attr(self, st().n.width);
      py::object unit;
      py::object count = idle_count(width.ptr(), &unit);
      // The result is the rounded duration, not the width asked for: 33e-9 in the example at
      // idle_count gives 32e-9.
      return steal(PyNumber_Multiply(count.ptr(), unit.ptr()));
    }
    // Half the slice length over the rate: 4000 at 2e9 gives 1e-6 seconds. The envelope step plays
    // no part, so nothing is rounded to it.
    case K_PLAYWAVE: {
      py::object length = region_bytes(self, nullptr);
      py::object two = pyint(2);
      py::object half = steal(PyNumber_TrueDivide(length.ptr(), two.ptr()));
      py::object rate = cfg(st().n.OUTSrate);
      return steal(PyNumber_TrueDivide(half.ptr(), rate.ptr()));
    }
    case K_PROBE:
      return steal(PyFloat_FromDouble(core::kProbeStep));
    // Remaining kinds count as zero, trigger delays and probe jumps included.
    default:
      return steal(PyFloat_FromDouble(0.0));
  }
}

}  // namespace velmora::bind::cmdforge
