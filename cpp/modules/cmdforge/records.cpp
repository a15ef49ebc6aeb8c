// The command records: KVXCommand and its drive records, the capture window,
// and the probe records. The classes are data classes made at module load
// (so construction, equality, text form and copying behave exactly like
// data classes, subclasses included); every operation on them is C++.
#include <cmath>
#include <cstring>

#include "common.h"
#include "core/cmdforge/words.h"
#include "core/tag.h"

namespace velmora::bind::cmdforge {

namespace {

// Each class takes this name as its __module__. Pickle finds a class by importing that module and
// reading the class by its qualified name, so both must keep leading to the registered class.
const char *const kModuleName = "velmora.compiler.cmdforge";

// An instance dict read by the fast path. Each value is held while it is
// used: a look-up can run a user key's __eq__ (a key of another type with
// the same hash), which could drop a value read before.
struct InstDict {
  // Borrowed, and may be null. The caller keeps the dict alive for as long as this reader is in
  // use.
  PyObject *d;
  explicit InstDict(PyObject *dict) : d(dict) {}
  // A null dict, a missing key and a failed look-up all give a null object. The error of a failed
  // look-up is dropped, so no Python exception is left pending when a fast path declines the
  // record.
  py::object get(PyObject *name) const {
    if (!d) return py::object();
    PyObject *v = PyDict_GetItemWithError(d, name);
    if (!v) {
      if (PyErr_Occurred()) PyErr_Clear();
      return py::object();
    }
    return borrow(v);
  }
};

py::object zero() { return borrow(st().zero); }

py::list make_list(std::initializer_list<py::object> items) {
  py::list l(items.size());
  std::size_t i = 0;
  for (const auto &o : items) {
    // PyList_SET_ITEM takes over a reference, and the items belong to the initializer list, so
    // each needs one more. It also does not release what the slot held, which is right here
    // because the list is new and its slots are still empty.
    PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), o.inc_ref().ptr());
    ++i;
  }
  return l;
}

// The parameters carry the numbers of the slots they fill. Slots 5 and 6 have no parameter and
// stay zero, so the sixth and seventh arguments land in slots 7 and 8, as the play-wave record
// needs.
py::list drive_list(py::object s0, py::object s1 = zero(), py::object s2 = zero(), py::object s3 = zero(),
                    py::object s4 = zero(), py::object s7 = zero(), py::object s8 = zero()) {
  return make_list({s0, s1, s2, s3, s4, zero(), zero(), s7, s8});
}

// Slot 1 of the frame records: the index times 4, plus 1 for a phase increment. Index 3 gives 12
// or 13. The arithmetic goes through the number protocol, so the index may be an object with its
// own operators; frame_byte is the counterpart for plain ints.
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
  py::object table = getattr(self, st().n.type2head);
  PyObject *v = PyObject_GetItem(table.ptr(), key);
  if (v) return steal(v);
  // A missing key alone becomes an assembly error that lists the permitted keys. Other failures,
  // such as the TypeError for an unhashable key, reach the caller unchanged.
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_py();
  // The error must be cleared before keys() is called, since Python code may not be run with an
  // exception pending.
  PyErr_Clear();
  py::object keys = steal(PyObject_CallMethod(table.ptr(), "keys", nullptr));
  raise_assembly(type_name(self) + ".type can only be one of " + str_of(keys.ptr()));
}

// Counts the idle steps in a width: one step lasts play_zero_step / OUTSrate seconds, and the
// width divided by that is rounded. With a step of 16 and a rate of 2e9, the unit is 8e-9, so a
// width of 82e-9 gives 10.25 and then 10. unit_out lets overhead_generic turn the count back into
// seconds with the very same unit.
py::object idle_count(PyObject *width, py::object *unit_out = nullptr) {
  py::object w = steal(PyNumber_Float(width));
  py::object pzs = cfg(st().n.play_zero_step);
  py::object rate = cfg(st().n.OUTSrate);
  py::object unit = steal(PyNumber_TrueDivide(pzs.ptr(), rate.ptr()));
  py::object q = steal(PyNumber_TrueDivide(w.ptr(), unit.ptr()));
  if (unit_out) *unit_out = unit;
  return round_obj(q.ptr());
}

// Length of the envelope region as stop minus start. post_init leaves stop as None, and
// subtracting from None raises TypeError, so the slice needs real bounds before a play-wave record
// is packed or asked for its overhead. A null start_out means the caller wants the length alone.
py::object region_bytes(PyObject *self, py::object *start_out) {
  py::object sl = getattr(self, st().n.envelop_slice);
  py::object start = getattr(sl.ptr(), st().n.start);
  py::object stop = getattr(sl.ptr(), st().n.stop);
  if (start_out) *start_out = start;
  return steal(PyNumber_Subtract(stop.ptr(), start.ptr()));
}

}  // namespace

// ---------------------------------------------------------------------------
// slot lists through the Python protocol (every record, subclasses included)

py::list pack_cmd_generic(Kind k, PyObject *self) {
  const Names &n = st().n;
  // Fields are read by attribute look-up, so properties and overrides of a subclass take effect.
  // drive_fast fills the same slots from the instance dict, so a change to the layout of a kind
  // has to be made in both places.
  switch (k) {
    case K_KVX:
    case K_WAIT:
      return drive_list(zero());
    case K_WAITTRIG:
      return drive_list(pyint(0xF4));
    case K_END:
      return drive_list(pyint(0xF8));
    // Slot 1 is the frame index times 4 and slot 2 the frequency word: index 2 gives 0x11, 8,
    // word.
    case K_FRAME: {
      py::object fi = getattr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), false);
      py::object freq = getattr(self, n.freq);
      return drive_list(pyint(0x11), s1, frequency_word_obj(freq.ptr()));
    }
    // The extra 1 in slot 1 sets this apart from a frequency record on the same frame: index 2
    // gives 9 here and 8 there.
    case K_INCPHASE: {
      py::object fi = getattr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), true);
      py::object ph = getattr(self, n.phase);
      return drive_list(pyint(0x21), s1, phase_word_obj(ph.ptr()));
    }
    case K_RESETF: {
      py::object type = getattr(self, n.type);
      // The table is keyed in lower case, so "ALL" and "all" both give 0x51. drive_fast does no
      // lowering and declines text with capitals, which leaves such a record to this path.
      py::object lowered = steal(PyObject_CallMethodNoArgs(type.ptr(), n.lower));
      py::object head = head_from_table(self, lowered.ptr());
      py::object fi = getattr(self, n.frame_idx);
      return drive_list(head, times4(fi.ptr(), false));
    }
    case K_MOV: {
      py::object type = getattr(self, n.type);
      // The type is looked up as it stands, without lowering: "=" gives 0x38 and "+" gives 0x48.
      py::object head = head_from_table(self, type.ptr());
      return drive_list(head, getattr(self, n.reg), getattr(self, n.value));
    }
    case K_PLAYZERO: {
      py::object width = getattr(self, n.width);
      return drive_list(pyint(0x44), zero(), zero(), idle_count(width.ptr()));
    }
    case K_PLAYWAVE: {
      py::object fi = getattr(self, n.frame_idx);
      py::object s1 = times4(fi.ptr(), false);
      py::object start;
      py::object length = region_bytes(self, &start);
      py::object step = cfg(n.envelope_step);
      // Both start and length are counted in envelope_step units and cut towards zero, so a part
      // step is dropped. With a step of 32, slice(64, 192) gives 2 in slot 2 and 4 in slot 3.
      py::object q2 = steal(PyNumber_TrueDivide(start.ptr(), step.ptr()));
      py::object s2 = trunc_obj(q2.ptr());
      py::object q3 = steal(PyNumber_TrueDivide(length.ptr(), step.ptr()));
      py::object s3 = trunc_obj(q3.ptr());
      py::object amp = getattr(self, n.amp);
      py::object full = pyint(32768);
      // The amplitude is scaled by 2 to the 15th and truncated, not rounded: 0.5 gives 16384 and
      // -0.25 gives -8192. No clamping happens at this step.
      py::object a = steal(PyNumber_Multiply(amp.ptr(), full.ptr()));
      py::object s4 = trunc_obj(a.ptr());
      py::object af = getattr(self, n.attach_freq);
      py::object s7 = frequency_word_obj(af.ptr());
      py::object ap = getattr(self, n.attach_phase);
      py::object s8 = phase_word_obj(ap.ptr());
      return drive_list(pyint(0x04), s1, s2, s3, s4, s7, s8);
    }
    // The word carries ins_idx, not the target text. post_init starts ins_idx at 0, so a jump
    // packed before its index is set carries 0.
    case K_JUMP:
      return drive_list(pyint(0x18), zero(), zero(), getattr(self, n.ins_idx));
    case K_JUMPREG: {
      py::object reg = getattr(self, n.reg);
      py::object value = getattr(self, n.value);
      return drive_list(pyint(0x28), reg, value, getattr(self, n.ins_idx));
    }
    // Shares head 0x28 with the register jump, but slot 1 is the fixed number 16 and slot 2 joins
    // two fields. Mask 3 and value 2 give 3 * 65536 + 2 = 196610. A value that needs more than 16
    // bits would run into the bits of the mask.
    case K_JUMPJUDGE: {
      py::object value = getattr(self, n.value);
      py::object mask = getattr(self, n.mask);
      py::object sixteen = pyint(16);
      py::object hi = steal(PyNumber_Lshift(mask.ptr(), sixteen.ptr()));
      py::object s2 = steal(PyNumber_Or(hi.ptr(), value.ptr()));
      return drive_list(pyint(0x28), sixteen, s2, getattr(self, n.ins_idx));
    }
    default:
      break;
  }
  // A kind without a case above gets an all-zero list, whereas drive_fast returns 0 for it and
  // makes no word.
  return drive_list(zero());
}

py::list probe_pack_cmd_generic(Kind k, PyObject *self) {
  const Names &n = st().n;
  // Probe lists have eight slots, and these kinds use four of them: 0, 1, 3 and 7. The others are
  // fixed at zero.
  auto l8 = [](py::object s0, py::object s1, py::object s3, py::object s7) {
    return make_list({s0, s1, zero(), s3, zero(), zero(), zero(), s7});
  };
  switch (k) {
    case K_PTRIGDELAY: {
      py::object delay = getattr(self, n.delay);
      // The delay is divided by a constant of the core, not by a setting as in the capture window,
      // so a change of settings leaves this count as it was.
      const double d = float_of(delay.ptr());
      py::object q = steal(PyFloat_FromDouble(d / core::kProbeStep));
      py::object len = round_obj(q.ptr());
      py::object flags = getattr(self, n.ch_flag);
      // The flag comes from the record's own ch_flag dict, so an edit to that dict changes the
      // word. The table from post_init holds 3 for this entry.
      py::object all = steal(PyObject_GetItem(flags.ptr(), n.all));
      return l8(pyint(1), all, zero(), len);
    }
    case K_PJUMP:
      return l8(pyint(3), zero(), getattr(self, n.ins_idx), zero());
    default:
      return l8(zero(), zero(), zero(), zero());
  }
}

// Byte form of a capture window through the Python protocol.
py::bytes capture_bytes_generic(PyObject *self) {
  const Names &n = st().n;
  py::object maxw = cfg(n.max_capture_width);
  py::object width = getattr(self, n.width);
  // The comparison gives -1 when it raises, which has to be told apart from true. A width equal to
  // the maximum passes.
  int gt = PyObject_RichCompareBool(width.ptr(), maxw.ptr(), Py_GT);
  if (gt < 0) throw_py();
  if (gt)
    raise_assembly("Wide range " + str_of(maxw.ptr()) + " when " + str_of(width.ptr()) +
                   " exceeds the maximum capture");
  py::object cstep = cfg(n.capture_step);
  py::object pdelay = getattr(self, n.probe_delay);
  // From here on the delay and the width are whole counts of capture_step, and the words are built
  // from these counts, not from seconds.
  py::object d = round_quotient_obj(pdelay.ptr(), cstep.ptr());
  py::object w = round_quotient_obj(width.ptr(), cstep.ptr());
  py::object flags = getattr(self, n.ch_flag);
  // The test is made on the rounded count, so a delay that rounds to no steps gives the one-word
  // form, just as a delay of zero does.
  int pos = PyObject_RichCompareBool(d.ptr(), st().zero, Py_GT);
  if (pos < 0) throw_py();
  std::vector<py::list> lists;
  auto flag = [&](PyObject *key) { return steal(PyObject_GetItem(flags.ptr(), key)); };
  // The slot list of one capture word: head 2, then the flag in slot 1, a count in slot 5 and a
  // count in slot 7.
  auto l8 = [](py::object s1, py::object s5, py::object s7) {
    return make_list({pyint(2), s1, zero(), zero(), zero(), s5, zero(), s7});
  };
  // A delayed window is split into three words. With d = 30 and w = 100, slot 7 holds 30, then 70,
  // then 30, which adds up to w + d. Slot 5 is 0 in the first word and w in the other two. The
  // order matters, as the words are written out in the order they are pushed.
  // core::capture_slot_lists does this job for probe_fast.
  if (pos) {
    lists.push_back(l8(flag(n.da), zero(), d));
    lists.push_back(l8(flag(n.all), w, steal(PyNumber_Subtract(w.ptr(), d.ptr()))));
    lists.push_back(l8(flag(n.ad), w, d));
  } else {
    lists.push_back(l8(flag(n.all), w, w));
  }
  // The buffer gets its full size first, so each list is packed straight into its own place and
  // the bytes never move while they are being written.
  std::string out(lists.size() * core::kProbeWordBytes, '\0');
  for (std::size_t i = 0; i < lists.size(); ++i)
    pack_slot_list_probe(lists[i].ptr(), reinterpret_cast<std::uint8_t *>(&out[i * core::kProbeWordBytes]));
  return py::bytes(out);
}

// This serves as __len__, and the class defines no __bool__, so a window that rounds to zero steps
// counts as false in a Python condition. Python's len() also refuses a negative result.
py::object capture_len(PyObject *self) {
  py::object width = getattr(self, st().n.width);
  py::object cstep = cfg(st().n.capture_step);
  return round_quotient_obj(width.ptr(), cstep.ptr());
}

py::object overhead_generic(Kind k, PyObject *self) {
  switch (k) {
    case K_PLAYZERO: {
      py::object width = getattr(self, st().n.width);
      py::object unit;
      // The overhead is the time of the rounded steps, not the width asked for. With a unit of
      // 8e-9, a width of 82e-9 is 10 steps and so takes 80e-9 seconds.
      py::object count = idle_count(width.ptr(), &unit);
      return steal(PyNumber_Multiply(count.ptr(), unit.ptr()));
    }
    case K_PLAYWAVE: {
      // Half the region length over the output rate: a length of 4000 at a rate of 2e9 gives 2000
      // / 2e9 = 1e-6 seconds. Nothing is rounded to envelope_step here, unlike in the packed word.
      py::object length = region_bytes(self, nullptr);
      py::object two = pyint(2);
      py::object half = steal(PyNumber_TrueDivide(length.ptr(), two.ptr()));
      py::object rate = cfg(st().n.OUTSrate);
      return steal(PyNumber_TrueDivide(half.ptr(), rate.ptr()));
    }
    case K_PROBE:
      return steal(PyFloat_FromDouble(core::kProbeStep));
    default:
      return steal(PyFloat_FromDouble(0.0));
  }
}

// ---------------------------------------------------------------------------
// fast paths for the exact record classes

namespace {

// A plain number, or a QNumber box holding one. A box is read now, so a
// word packed from it is never kept.
bool number_or_box(PyObject *v, double &d, FastInfo &info) {
  if (!v) return false;
  if (exact_number(v, d)) return true;
  PyObject *inner = qnumber_value(v);
  // Cleared for whatever is not a plain number, before the box is looked into, so it stays cleared
  // even when the read then fails.
  info.cacheable = false;
  return inner && exact_number(inner, d);
}

bool frame_byte(const InstDict &d, bool plus_one, std::int64_t &out) {
  std::int64_t fi;
  py::object v = d.get(st().n.frame_idx);
  // The bound keeps the sum below from overflowing: 4 times 2 to the 60th, plus 1, still fits in
  // 64 signed bits. A larger index makes the fast path decline, and the generic path can work it
  // out with Python ints.
  if (!v || !exact_int(v.ptr(), fi) || fi < -(std::int64_t(1) << 60) || fi > (std::int64_t(1) << 60)) return false;
  out = fi * 4 + (plus_one ? 1 : 0);
  return true;
}

// Unlike number_or_box, this does not look inside a box, so a boxed value in one of these fields
// makes the fast path decline the record.
bool number_field(const InstDict &d, PyObject *name, double &out) {
  py::object v = d.get(name);
  return v && exact_number(v.ptr(), out);
}

bool int_field(const InstDict &d, PyObject *name, std::int64_t &out) {
  py::object v = d.get(name);
  return v && exact_int(v.ptr(), out);
}

// Head byte from an exact dict table, for an exact str key already in the
// form the table is keyed by.
bool table_head(const InstDict &d, PyObject *key, std::int64_t &out, FastInfo &info) {
  py::object table_o = d.get(st().n.type2head);
  PyObject *table = table_o.ptr();
  // An exact dict has no overridden look-up, and an exact str has no hash or comparison of its
  // own, so reading the table directly gives what the generic path would get by subscripting it.
  if (!table || !PyDict_CheckExact(table) || !PyUnicode_CheckExact(key)) return false;
  // Tells the caller which dict the head was read from, since that dict can be changed in place
  // without the record's own fields changing. It is set before the look-up, so it is also filled
  // in when the key is missing.
  info.table = table;
  PyObject *v = dict_get(table, key);
  return v && exact_int(v, out);
}

// True when lower() would leave the text equal to itself, so the key can be used without making a
// new string. "all" passes; "All" and non-ASCII text do not, and go to the generic path.
bool ascii_lower(PyObject *s) {
  if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_ASCII(s)) return false;
  // ASCII strings are stored with one byte for each character, so scanning bytes is scanning
  // characters.
  const char *c = reinterpret_cast<const char *>(PyUnicode_DATA(s));
  const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
  for (Py_ssize_t i = 0; i < len; ++i)
    if (c[i] >= 'A' && c[i] <= 'Z') return false;
  return true;
}

bool flag_value(const InstDict &d, PyObject *key, std::int64_t &out, FastInfo &info) {
  py::object flags_o = d.get(st().n.ch_flag);
  PyObject *flags = flags_o.ptr();
  if (!flags || !PyDict_CheckExact(flags)) return false;
  // Noted for the same reason as in table_head: the word depends on the contents of this dict and
  // not just on which dict it is.
  info.table = flags;
  PyObject *v = dict_get(flags, key);
  return v && exact_int(v, out);
}

bool slice_bounds(PyObject *sl, std::int64_t &start, std::int64_t &length) {
  if (!sl || !PySlice_Check(sl)) return false;
  auto *s = reinterpret_cast<PySliceObject *>(sl);
  std::int64_t a, b;
  // Within this limit both bounds, and their difference of at most 2 to the 53rd, convert to
  // double exactly, so the divisions in drive_fast start from the true values.
  constexpr std::int64_t lim = std::int64_t(1) << 52;
  // The open slice that post_init makes fails here, because its stop is None.
  if (!exact_int(s->start, a) || !exact_int(s->stop, b)) return false;
  if (a > lim || a < -lim || b > lim || b < -lim) return false;
  start = a;
  length = b - a;
  return true;
}

}  // namespace

// These are the kinds whose words depend on no field and no setting; drive_fast and probe_fast
// build them without reading the dict. A kind that begins to read a field must leave this list, or
// its word would be wrongly taken as fixed.
bool constant_word(Kind k) {
  switch (k) {
    case K_KVX:
    case K_WAIT:
    case K_WAITTRIG:
    case K_END:
    case K_PROBE:
    case K_PWAITTRIG:
      return true;
    default:
      return false;
  }
}

std::size_t drive_fast(Kind k, PyObject *, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info) {
  const Names &n = st().n;
  // All slots start at zero, so a case sets just the slots it uses. A return of 0 from any check
  // below drops the half-filled list before anything is written to out.
  std::int64_t sl[core::kDriveSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  switch (k) {
    case K_KVX:
    case K_WAIT:
      break;
    case K_WAITTRIG:
      sl[0] = 0xF4;
      break;
    case K_END:
      sl[0] = 0xF8;
      break;
    default: {
      InstDict d(dict);
      // The kinds handled above need no dict, so a null one matters from here on.
      if (!d.d) return 0;
      double x;
      switch (k) {
        case K_FRAME:
          sl[0] = 0x11;
          // The frequency word depends on the output rate, so the record is declined when the
          // settings hold no usable rate.
          if (!frame_byte(d, false, sl[1]) || !s.rate_ok) return 0;
          if (!number_field(d, n.freq, x)) return 0;
          if (!frequency_word_fast(x, s.rate, sl[2])) return 0;
          break;
        case K_INCPHASE:
          sl[0] = 0x21;
          if (!frame_byte(d, true, sl[1])) return 0;
          if (!number_field(d, n.phase, x)) return 0;
          if (core::phase_word(x, sl[2]) != core::Conv::ok) return 0;
          break;
        case K_RESETF: {
          py::object type_o = d.get(n.type);
          PyObject *type = type_o.ptr();
          // The case test must come before the look-up: the generic path lowers the text first, so
          // a mixed-case key has to be left to it and not reported as missing.
          if (!type || !ascii_lower(type) || !table_head(d, type, sl[0], info)) return 0;
          if (!frame_byte(d, false, sl[1])) return 0;
          break;
        }
        case K_MOV: {
          py::object type_o = d.get(n.type);
          PyObject *type = type_o.ptr();
          // No case test here, as the generic path does not lower this kind's type either.
          if (!type || !table_head(d, type, sl[0], info)) return 0;
          if (!int_field(d, n.reg, sl[1]) || !int_field(d, n.value, sl[2])) return 0;
          break;
        }
        case K_PLAYZERO: {
          sl[0] = 0x44;
          // The temporary that get() returns lives until the whole condition has been evaluated,
          // so the width is still held while number_or_box reads it.
          if (!number_or_box(d.get(n.width).ptr(), x, info) || !s.rate_ok || !s.pzs_ok) return 0;
          const double unit = s.pzs / s.rate;
          // Dividing doubles by zero gives infinity or NaN, where the Python division raises
          // ZeroDivisionError. Declining leaves that error to the generic path.
          if (unit == 0.0) return 0;
          if (core::round_quotient(x, unit, sl[3]) != core::Conv::ok) return 0;
          break;
        }
        case K_PLAYWAVE: {
          sl[0] = 0x04;
          if (!frame_byte(d, false, sl[1]) || !s.estep_ok || !s.rate_ok) return 0;
          std::int64_t start, length;
          if (!slice_bounds(d.get(n.envelop_slice).ptr(), start, length)) return 0;
          if (core::trunc_int(static_cast<double>(start) / s.estep, sl[2]) != core::Conv::ok) return 0;
          if (core::trunc_int(static_cast<double>(length) / s.estep, sl[3]) != core::Conv::ok) return 0;
          if (!number_field(d, n.amp, x)) return 0;
          if (core::trunc_int(x * 32768.0, sl[4]) != core::Conv::ok) return 0;
          if (!number_field(d, n.attach_freq, x)) return 0;
          if (!frequency_word_fast(x, s.rate, sl[7])) return 0;
          if (!number_field(d, n.attach_phase, x)) return 0;
          if (core::phase_word(x, sl[8]) != core::Conv::ok) return 0;
          break;
        }
        case K_JUMP:
          sl[0] = 0x18;
          if (!int_field(d, n.ins_idx, sl[3])) return 0;
          break;
        case K_JUMPREG:
          sl[0] = 0x28;
          if (!int_field(d, n.reg, sl[1]) || !int_field(d, n.value, sl[2]) || !int_field(d, n.ins_idx, sl[3]))
            return 0;
          break;
        case K_JUMPJUDGE: {
          sl[0] = 0x28;
          sl[1] = 16;
          std::int64_t value, mask;
          if (!int_field(d, n.value, value) || !int_field(d, n.mask, mask) || !int_field(d, n.ins_idx, sl[3]))
            return 0;
          // The checks keep the join valid: a negative value would set the high bits over the
          // mask, and a mask of at most 2 to the 40th still fits in 64 bits after the shift,
          // reaching 2 to the 56th. Mask 0xFF with value 1 gives 0xFF0001.
          if (value < 0 || mask < 0 || mask > (std::int64_t(1) << 40)) return 0;
          sl[2] = (mask << 16) | value;
          break;
        }
        default:
          return 0;
      }
    }
  }
  // When packing refuses the slots, 0 is returned and the contents of out must not be used.
  if (!core::pack_drive(sl, out)) return 0;
  return core::kDriveWordBytes;
}

std::size_t probe_fast(Kind k, PyObject *, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info) {
  const Names &n = st().n;
  std::int64_t sl[core::kProbeSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
  switch (k) {
    case K_PROBE:
    case K_PWAITTRIG:
      break;
    case K_PJUMP: {
      // No null check is needed, because get() on a null dict gives nothing and the field check
      // then declines the record.
      InstDict d(dict);
      sl[0] = 3;
      if (!int_field(d, n.ins_idx, sl[3])) return 0;
      break;
    }
    case K_PTRIGDELAY: {
      InstDict d(dict);
      double x;
      sl[0] = 1;
      if (!number_or_box(d.get(n.delay).ptr(), x, info)) return 0;
      if (!flag_value(d, n.all, sl[1], info)) return 0;
      if (core::round_quotient(x, core::kProbeStep, sl[7]) != core::Conv::ok) return 0;
      break;
    }
    case K_CAPTURE: {
      InstDict d(dict);
      double width, pdelay;
      if (!s.cstep_ok || !s.maxw_ok) return 0;
      if (!number_field(d, n.width, width)) return 0;
      if (!number_field(d, n.probe_delay, pdelay)) return 0;
      // A width that is too large is declined so that the generic path can raise its error. NaN
      // needs a test of its own, since every ordering comparison with it is false.
      if (width > s.maxw || std::isnan(width)) return 0;
      std::int64_t dd, w, fa, fad, fda;
      if (core::round_quotient(pdelay, s.cstep, dd) != core::Conv::ok) return 0;
      if (core::round_quotient(width, s.cstep, w) != core::Conv::ok) return 0;
      if (!flag_value(d, n.all, fa, info)) return 0;
      // The two side flags are needed just for the three-word form, so a record without delay is
      // still handled when these entries are missing. The generic path also reads them in that
      // form alone.
      if (dd > 0 && (!flag_value(d, n.ad, fad, info) || !flag_value(d, n.da, fda, info))) return 0;
      if (dd <= 0) fad = fda = 0;
      std::int64_t lists[3][core::kProbeSlots];
      const int cnt = core::capture_slot_lists(dd, w, fa, fad, fda, lists);
      // Every list is checked before the first is packed, so a bad slot in the last one cannot
      // leave earlier words in out. The caller must provide room for three probe words.
      for (int i = 0; i < cnt; ++i)
        if (core::probe_bad_slot(lists[i]) >= 0) return 0;
      for (int i = 0; i < cnt; ++i) core::pack_probe(lists[i], out + i * core::kProbeWordBytes);
      return static_cast<std::size_t>(cnt) * core::kProbeWordBytes;
    }
    default:
      return 0;
  }
  if (!core::pack_probe(sl, out)) return 0;
  return core::kProbeWordBytes;
}

py::object overhead_of(PyObject *rec) {
  const Kind k = exact_kind(rec);
  // A record that is not exactly one of our classes is asked through its attribute, since a
  // subclass may define its own overhead. So are the play kinds and the probe kinds, whose
  // overhead is not zero. The rest are known to take 0.0 and skip the look-up, so a kind that
  // gains an overhead must be added here.
  switch (k) {
    case K_NONE:
    case K_PLAYZERO:
    case K_PLAYWAVE:
    case K_PROBE:
    case K_PTRIGDELAY:
    case K_PWAITTRIG:
    case K_PJUMP:
      return getattr(rec, st().n.overhead);
    default:
      return steal(PyFloat_FromDouble(0.0));
  }
}

// ---------------------------------------------------------------------------
// creation and copying

py::object fresh_tag() {
  char buf[10];
  tag::next_text(buf);
  // The length is passed explicitly because the buffer has room for the ten characters and no
  // terminator.
  return steal(PyUnicode_FromStringAndSize(buf, 10));
}

namespace {

// Makes a new dict at each call, so every record built through post_init has its own table and an
// edit to one does not reach another. The keys of the reset table are lower case, to match the
// lowering done before the look-up.
py::dict type2head_for(Kind k) {
  py::dict t;
  if (k == K_RESETF) {
    t["all"] = 0x51;
    t["single"] = 0x41;
    t["phase"] = 0x31;
  } else {
    t["="] = 0x38;
    t["+"] = 0x48;
  }
  return t;
}

// Also new for each record. The value for "all" is the other two joined: 2 + 1 = 3.
py::dict ch_flag_table() {
  py::dict t;
  t["all"] = 3;
  t["ad"] = 2;
  t["da"] = 1;
  return t;
}

// The __init__ that dataclass generates calls this last. The names set here are not annotated as
// fields, so they are left out of the constructor, of equality and of the text form. They do live
// in the instance dict, and so a shallow copy carries them.
void post_init(Kind k, PyObject *self) {
  const Names &n = st().n;
  switch (k) {
    case K_FRAME:
    case K_INCPHASE:
      setattr(self, n.frame_idx, st().zero);
      break;
    case K_RESETF:
      setattr(self, n.frame_idx, st().zero);
      setattr(self, n.type2head, type2head_for(k).ptr());
      break;
    case K_MOV:
      setattr(self, n.type2head, type2head_for(k).ptr());
      break;
    case K_PLAYWAVE: {
      setattr(self, n.frame_idx, st().zero);
      py::object one = pyint(1);
      // slice(0, None, 1) stands for a region not placed yet. The bounds have to be numbers before
      // region_bytes or slice_bounds can use them.
      py::object sl = steal(PySlice_New(st().zero, Py_None, one.ptr()));
      setattr(self, n.envelop_slice, sl.ptr());
      break;
    }
    case K_ENVELOP: {
      py::object one = pyint(1);
      py::object sl = steal(PySlice_New(st().zero, Py_None, one.ptr()));
      setattr(self, n.envelop_slice, sl.ptr());
      break;
    }
    case K_JUMP:
    case K_JUMPREG:
    case K_JUMPJUDGE:
    case K_PJUMP:
      setattr(self, n.ins_idx, st().zero);
      break;
    case K_CAPTURE:
    case K_PTRIGDELAY:
      setattr(self, n.ch_flag, ch_flag_table().ptr());
      break;
    default:
      break;
  }
}

// A record of one of our classes around a ready instance dict. On 3.11
// the bare allocation leaves the object without inline attribute values,
// so setting the dict allocates nothing more; object.__new__ would first
// lay out inline values, which setting the dict then turns into a
// throw-away dict. Both leave the same object.
py::object new_instance(PyObject *type, py::object dict) {
  // Neither __init__ nor __post_init__ runs, so the dict must already hold everything the record
  // needs. The object takes this very dict and not a copy, so the caller must hand over one that
  // no other record uses.
  auto *t = reinterpret_cast<PyTypeObject *>(type);
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  py::object obj = steal(t->tp_alloc(t, 0));
  if (PyObject_GenericSetDict(obj.ptr(), dict.ptr(), nullptr) < 0) throw_py();
#else
  // Later interpreters manage the dict themselves (inline values): replace
  // it through the type's own __dict__ descriptor, which knows how.
  py::object obj = steal(t->tp_new(t, st().empty_tuple, nullptr));
  static PyObject *const dict_name = PyUnicode_InternFromString("__dict__");
  if (PyObject_SetAttr(obj.ptr(), dict_name, dict.ptr()) < 0) throw_py();
#endif
  return obj;
}

}  // namespace

py::object new_record(Kind k, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  py::dict d;
  for (const auto &f : fields)
    if (PyDict_SetItem(d.ptr(), f.first, f.second) < 0) throw_py();
  const Names &n = st().n;
  // Stands in for post_init, which new_instance does not run. Just these two kinds are completed
  // here; for another kind that post_init prepares, the caller has to pass those values among the
  // fields.
  switch (k) {
    case K_PTRIGDELAY:
      if (PyDict_SetItem(d.ptr(), n.ch_flag, ch_flag_table().ptr()) < 0) throw_py();
      break;
    case K_PJUMP:
      if (PyDict_SetItem(d.ptr(), n.ins_idx, st().zero) < 0) throw_py();
      break;
    default:
      break;
  }
  // The class comes from the table that register_kind fills, so create_records must have run
  // first.
  return new_instance(st().types[k], d);
}

void shallow_copy_run(PyObject *const *recs, Py_ssize_t n, PyObject *out) {
  // Three passes, so that the copies' dicts and then the copies themselves
  // are allocated back to back: assemble() later reads each record's header
  // and dict, and reads them fastest when they lie densely. No Python code
  // runs in between (every record here is exactly one of ours), so the
  // copies are the same as one-by-one copies.
  std::vector<py::object> dicts(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *src = PyObject_GenericGetDict(recs[i], nullptr);  // makes it if still inline
    if (src)
      dicts[static_cast<std::size_t>(i)] = steal(src);
    else
      PyErr_Clear();
  }
  // Assigning the copy releases the reference to the source dict. Entries left null by the first
  // pass stay null and are dealt with in the next one.
  for (auto &d : dicts)
    if (d) d = steal(PyDict_Copy(d.ptr()));
  for (Py_ssize_t i = 0; i < n; ++i) {
    const auto &d = dicts[static_cast<std::size_t>(i)];
    // A record whose dict could not be read is copied by itself through shallow_copy, which keeps
    // the results in the order of the input.
    py::object c = d ? new_instance(reinterpret_cast<PyObject *>(Py_TYPE(recs[i])), d) : shallow_copy(recs[i]);
    if (PyList_Append(out, c.ptr()) < 0) throw_py();
  }
}

// The copy gets its own dict but shares the values in it, so ch_flag and type2head are the same
// objects in both records and an edit to either table shows in both. Setting an attribute on one
// record leaves the other as it was.
py::object shallow_copy(PyObject *rec) {
  if (exact_kind(rec) != K_NONE) {
    PyObject *src = PyObject_GenericGetDict(rec, nullptr);
    if (src) {
      py::object srcd = steal(src);
      py::object d = steal(PyDict_Copy(src));
      return new_instance(reinterpret_cast<PyObject *>(Py_TYPE(rec)), d);
    }
    PyErr_Clear();
  }
  // Subclasses and other objects go through copy.copy, which respects a __copy__ or __reduce_ex__
  // of their own.
  return steal(PyObject_CallOneArg(st().copy_copy, rec));
}

// ---------------------------------------------------------------------------
// class creation

namespace {

// One data-class field, in constructor order. The default is a borrowed reference, so its owner
// must outlive the call to make_dataclass.
struct FieldSpec {
  const char *name;
  const char *annotation;
  PyObject *default_value;  // null: required
};

// Calls type() to make a plain class; it becomes a data class in finish_dataclass. The gap between
// the two calls is where methods and properties are added.
py::object make_dataclass(const char *name, py::object base, std::initializer_list<FieldSpec> fields) {
  py::dict ns;
  py::dict ann;
  ns["__module__"] = kModuleName;
  ns["__qualname__"] = name;
  for (const auto &f : fields) {
    // The order of the annotations is the order of the constructor's arguments, after those of the
    // base. QInsFrame, with one field on top of the inherited tag, is therefore called with tag
    // and then freq.
    ann[f.name] = f.annotation;
    if (f.default_value) ns[f.name] = borrow(f.default_value);
  }
  ns["__annotations__"] = ann;
  py::tuple bases = base ? py::make_tuple(base) : py::tuple(0);
  py::object type_ = borrow(reinterpret_cast<PyObject *>(&PyType_Type));
  return type_(name, bases, ns);
}

// Has to run after the methods are installed: dataclass checks for __post_init__ while it
// generates __init__, and one added later to a class without it would never be called. The default
// settings generate __eq__ and set __hash__ to None, so records cannot be dict keys or set
// members.
py::object finish_dataclass(py::object cls) {
  py::object dataclass = py::module_::import("dataclasses").attr("dataclass");
  return dataclass(cls);
}

template <class F>
void method(py::object cls, const char *name, F &&f) {
  // is_method makes the function bind to an instance, so self arrives as the first argument. The
  // getter in property() goes without it, because a property passes the instance itself.
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls));
}

template <class F>
void property(py::object cls, const char *name, F &&f) {
  py::object prop = borrow(reinterpret_cast<PyObject *>(&PyProperty_Type));
  cls.attr(name) = prop(py::cpp_function(std::forward<F>(f), py::name(name)));
}

template <class F, class... Extra>
void staticmethod(py::object cls, const char *name, F &&f, Extra... extra) {
  py::object sm = borrow(reinterpret_cast<PyObject *>(&PyStaticMethod_Type));
  cls.attr(name) = sm(py::cpp_function(std::forward<F>(f), py::name(name), extra...));
}

// Byte form through the record: _check_attr, _pack_cmd, list2bytes.
py::object bytes_through_record(py::handle self) {
  const Names &n = st().n;
  // Called for its exception alone; the result is released at once. All three steps are looked up
  // by name on the record, so a subclass can replace any one of them and keep the others.
  steal(PyObject_CallMethodNoArgs(self.ptr(), n._check_attr));
  py::object slots = steal(PyObject_CallMethodNoArgs(self.ptr(), n._pack_cmd));
  return steal(PyObject_CallMethodOneArg(self.ptr(), n.list2bytes, slots.ptr()));
}

void register_kind(py::module_ &m, Kind k, const char *name, py::object cls) {
  // The extra reference belongs to the kind table and is not given back here. It has to be the
  // finished class, as new_record builds from this entry.
  st().types[k] = cls.inc_ref().ptr();
  m.attr(name) = cls;
}

}  // namespace

void create_records(py::module_ &m) {
  // The field specs borrow these two strings, so they are released at the very end, after the last
  // class that uses them as a default.
  PyObject *empty = PyUnicode_FromString("");
  PyObject *eq = PyUnicode_FromString("=");
  const char *TXT = "str", *FLT = "float", *INT = "int";

  // ---- KVXCommand ----
  py::object kvx = make_dataclass("KVXCommand", py::object(), {{"tag", TXT, nullptr}});
  method(kvx, "_check_attr", [](py::handle) {});
  method(kvx, "__bytes__", [](py::handle self) { return bytes_through_record(self); });
  method(kvx, "_pack_cmd", [](py::handle self) { return pack_cmd_generic(K_KVX, self.ptr()); });
  property(kvx, "overhead", [](py::handle) { return 0.0; });
  staticmethod(kvx, "list2bytes", [](py::handle cmd) { return list2bytes_drive(cmd); }, py::arg("cmd"));
  staticmethod(
      kvx, "frequency_normalization32", [](py::handle freq) { return frequency_word_obj(freq.ptr()); },
      py::arg("freq"));
  staticmethod(
      kvx, "phase_normalization32", [](py::handle phase) { return phase_word_obj(phase.ptr()); },
      py::arg("phase"));
  // The base must be finished before a record is derived from it, because dataclass gathers
  // inherited fields from what it stored on the base. Without that, the records would lose tag
  // from their constructors.
  kvx = finish_dataclass(kvx);
  register_kind(m, K_KVX, "KVXCommand", kvx);

  // ---- the twelve drive records ----
  auto drive = [&](Kind k, const char *name, std::initializer_list<FieldSpec> fields, bool has_post) {
    py::object cls = make_dataclass(name, kvx, fields);
    // The kind is captured by value because the method outlives this call. Capturing by reference
    // would leave it pointing at a parameter that no longer exists.
    method(cls, "_pack_cmd", [k](py::handle self) { return pack_cmd_generic(k, self.ptr()); });
    if (has_post) method(cls, "__post_init__", [k](py::handle self) { post_init(k, self.ptr()); });
    // The other drive records inherit the 0.0 of KVXCommand.
    if (k == K_PLAYZERO || k == K_PLAYWAVE)
      property(cls, "overhead", [k](py::handle self) { return overhead_generic(k, self.ptr()); });
    cls = finish_dataclass(cls);
    register_kind(m, k, name, cls);
    return cls;
  };
  drive(K_WAIT, "QInsWait", {}, false);
  drive(K_WAITTRIG, "QInsWaitTrig", {}, false);
  drive(K_END, "QInsEnd", {}, false);
  drive(K_FRAME, "QInsFrame", {{"freq", FLT, nullptr}}, true);
  drive(K_INCPHASE, "QInsIncPhase", {{"phase", FLT, nullptr}, {"frame", TXT, nullptr}}, true);
  drive(K_RESETF, "QInsResetF", {{"type", TXT, nullptr}, {"frame", TXT, empty}}, true);
  // type has a default and so must come last: dataclass rejects a required field that follows one
  // with a default.
  drive(K_MOV, "QInsMov", {{"reg", INT, nullptr}, {"value", INT, nullptr}, {"type", TXT, eq}}, true);
  drive(K_PLAYZERO, "QInsPlayZero", {{"width", "float | QNumber", nullptr}}, false);
  drive(K_PLAYWAVE, "QInsPlayWave",
        {{"frame", TXT, nullptr},
         {"envelop", TXT, nullptr},
         {"amp", FLT, nullptr},
         {"attach_freq", FLT, nullptr},
         {"attach_phase", FLT, nullptr}},
        true);
  drive(K_JUMP, "QInsJump", {{"target", TXT, nullptr}}, true);
  drive(K_JUMPREG, "QInsJumpWithReg", {{"reg", INT, nullptr}, {"value", INT, nullptr}, {"target", TXT, nullptr}},
        true);
  drive(K_JUMPJUDGE, "QInsJumpWithJudge",
        {{"value", INT, nullptr}, {"mask", INT, nullptr}, {"target", TXT, nullptr}}, true);

  // ---- capture window ----
  {
    py::object cls = make_dataclass("QInsCapture", kvx, {{"width", FLT, nullptr}, {"probe_delay", FLT, st().zero}});
    method(cls, "__len__", [](py::handle self) { return capture_len(self.ptr()); });
    method(cls, "__post_init__", [](py::handle self) { post_init(K_CAPTURE, self.ptr()); });
    // Replaces the inherited byte form entirely, since one window can need three words.
    // _check_attr and _pack_cmd take no part in it.
    method(cls, "__bytes__", [](py::handle self) { return capture_bytes_generic(self.ptr()); });
    // Replaces the drive packer inherited from KVXCommand, because the words of a capture window
    // are probe words.
    staticmethod(cls, "list2bytes", [](py::handle cmd) { return list2bytes_probe(cmd); }, py::arg("cmd"));
    cls = finish_dataclass(cls);
    register_kind(m, K_CAPTURE, "QInsCapture", cls);
  }

  // ---- envelope definition ----
  {
    py::object cls = make_dataclass("QInsEnvelop", kvx, {{"envelop", "np.ndarray | wf.Waveform", nullptr}});
    method(cls, "__post_init__", [](py::handle self) { post_init(K_ENVELOP, self.ptr()); });
    method(cls, "__bytes__", [](py::handle self) { return envelope_bytes(self.ptr()); });
    cls = finish_dataclass(cls);
    register_kind(m, K_ENVELOP, "QInsEnvelop", cls);
  }

  // ---- probe records ----
  {
    py::object root = make_dataclass("_ProbeCommand", py::object(), {{"tag", TXT, nullptr}});
    method(root, "_check_attr", [](py::handle) {});
    method(root, "__bytes__", [](py::handle self) { return bytes_through_record(self); });
    method(root, "_pack_cmd", [](py::handle self) { return probe_pack_cmd_generic(K_PROBE, self.ptr()); });
    // The derived probe classes add no overhead of their own, so all of them report this one step,
    // including the delay record whatever its delay is.
    property(root, "overhead", [](py::handle) { return core::kProbeStep; });
    staticmethod(root, "list2bytes", [](py::handle cmd) { return list2bytes_probe(cmd); }, py::arg("cmd"));
    root = finish_dataclass(root);
    register_kind(m, K_PROBE, "_ProbeCommand", root);
    auto probe = [&](Kind k, const char *name, std::initializer_list<FieldSpec> fields, bool has_post) {
      py::object cls = make_dataclass(name, root, fields);
      method(cls, "_pack_cmd", [k](py::handle self) { return probe_pack_cmd_generic(k, self.ptr()); });
      if (has_post) method(cls, "__post_init__", [k](py::handle self) { post_init(k, self.ptr()); });
      cls = finish_dataclass(cls);
      register_kind(m, k, name, cls);
    };
    probe(K_PTRIGDELAY, "_QInsPTrigDelay", {{"delay", "float | QNumber", nullptr}}, true);
    probe(K_PWAITTRIG, "_QInsPWaitTrig", {}, false);
    probe(K_PJUMP, "_QInsPJump", {{"target", TXT, nullptr}}, true);
  }
  Py_DECREF(empty);
  Py_DECREF(eq);
}


}  // namespace velmora::bind::cmdforge
