// The fast paths for the exact record classes: slot lists from the fields
// read by the standard look-up (plain numbers and the record tables only;
// anything else sends the record to bytes(rec)), and their overheads.
#include <cmath>
#include <cstring>

#include "dict_stamps.h"
#include "records.h"
#include "core/cmdforge/words.h"
#include "core/tag.h"
#include "runtime/py/attr_lookup.h"

namespace velmora::bind::cmdforge {

namespace {

// A record's fields as the fast path reads them: by the standard attribute
// look-up (the class is as the module made it, so that finds the instance's
// own value), each value held while it is used (a look-up can run a user
// key's __eq__, which could drop a value read before). No dict is made.
// Where kReadsThroughDict, from the record's __dict__ instead (an absent
// field, which a class default could answer, sends the record to bytes()).
struct Fields {
  PyObject *rec;
  FastReads *reads;  // notes what is read, when set
  py::object dict;   // the record's dict, where read through it
  Fields(PyObject *record, FastInfo &info) : rec(record), reads(info.reads) {
    if constexpr (kReadsThroughDict) {
      PyObject *d = PyObject_GenericGetDict(rec, nullptr);
      if (!d) PyErr_Clear();
      dict = py::reinterpret_steal<py::object>(d);
      if (d && !PyDict_CheckExact(d)) dict = py::object();
    }
  }
  py::object get(PyObject *name) const {
    PyObject *v = nullptr;
    if (dict) {
      v = dict_get(dict.ptr(), name);
      if (!v) return py::object();
      Py_INCREF(v);
    } else if (rt::lookup_attr(rec, name, &v) <= 0) {
      PyErr_Clear();  // bytes(rec) then raises it in its own words
      return py::object();
    }
    py::object held = steal(v);
    if (reads) reads->reads.push_back({nullptr, name, held});
    return held;
  }
  // table[key] of an exact dict, borrowed; noted with the table (stamped
  // before it is read).
  PyObject *item(PyObject *table, PyObject *key) const {
    std::uint64_t version = 0;
    const bool stamped = reads && reads->stamping && stamp_dict(table, version);
    PyObject *v = dict_get(table, key);
    if (v && reads) reads->reads.push_back({table, key, py::reinterpret_borrow<py::object>(v), version, stamped});
    return v;
  }
};

// A plain number, or a QNumber box holding one. A box is read now, so a
// word packed from it is never kept.
bool number_or_box(PyObject *v, double &d, FastInfo &info) {
  if (!v) return false;
  if (exact_number(v, d)) return true;
  PyObject *inner = qnumber_value(v);
  info.cacheable = false;
  return inner && exact_number(inner, d);
}

bool frame_byte(const Fields &d, bool plus_one, std::int64_t &out) {
  std::int64_t fi;
  py::object v = d.get(st().n.frame_idx);
  if (!v || !exact_int(v.ptr(), fi) || fi < -(std::int64_t(1) << 60) || fi > (std::int64_t(1) << 60)) return false;
  out = fi * 4 + (plus_one ? 1 : 0);
  return true;
}

bool number_field(const Fields &d, PyObject *name, double &out) {
  py::object v = d.get(name);
  return v && exact_number(v.ptr(), out);
}

bool int_field(const Fields &d, PyObject *name, std::int64_t &out) {
  py::object v = d.get(name);
  return v && exact_int(v.ptr(), out);
}

// Head byte from an exact dict table, for an exact str key already in the
// form the table is keyed by.
bool table_head(const Fields &d, PyObject *key, std::int64_t &out, FastInfo &info) {
  py::object table_o = d.get(st().n.type2head);
  PyObject *table = table_o.ptr();
  if (!table || !PyDict_CheckExact(table) || !PyUnicode_CheckExact(key)) return false;
  PyObject *v = d.item(table, key);
  return v && exact_int(v, out);
}

bool ascii_lower(PyObject *s) {
  if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_ASCII(s)) return false;
  const char *c = reinterpret_cast<const char *>(PyUnicode_DATA(s));
  const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
  for (Py_ssize_t i = 0; i < len; ++i)
    if (c[i] >= 'A' && c[i] <= 'Z') return false;
  return true;
}

bool flag_value(const Fields &d, PyObject *key, std::int64_t &out, FastInfo &info) {
  py::object flags_o = d.get(st().n.ch_flag);
  PyObject *flags = flags_o.ptr();
  if (!flags || !PyDict_CheckExact(flags)) return false;
  PyObject *v = d.item(flags, key);
  return v && exact_int(v, out);
}

bool slice_bounds(PyObject *sl, std::int64_t &start, std::int64_t &length) {
  if (!sl || !PySlice_Check(sl)) return false;
  auto *s = reinterpret_cast<PySliceObject *>(sl);
  std::int64_t a, b;
  constexpr std::int64_t lim = std::int64_t(1) << 52;
  if (!exact_int(s->start, a) || !exact_int(s->stop, b)) return false;
  if (a > lim || a < -lim || b > lim || b < -lim) return false;
  start = a;
  length = b - a;
  return true;
}

}  // namespace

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

std::size_t drive_fast(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *out, FastInfo &info) {
  const Names &n = st().n;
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
      Fields d(rec, info);
      double x;
      switch (k) {
        case K_FRAME:
          sl[0] = 0x11;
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
          if (!type || !ascii_lower(type) || !table_head(d, type, sl[0], info)) return 0;
          if (!frame_byte(d, false, sl[1])) return 0;
          break;
        }
        case K_MOV: {
          py::object type_o = d.get(n.type);
          PyObject *type = type_o.ptr();
          if (!type || !table_head(d, type, sl[0], info)) return 0;
          if (!int_field(d, n.reg, sl[1]) || !int_field(d, n.value, sl[2])) return 0;
          break;
        }
        case K_PLAYZERO: {
          sl[0] = 0x44;
          if (!number_or_box(d.get(n.width).ptr(), x, info) || !s.rate_ok || !s.pzs_ok) return 0;
          const double unit = s.pzs / s.rate;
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
          if (value < 0 || mask < 0 || mask > (std::int64_t(1) << 40)) return 0;
          sl[2] = (mask << 16) | value;
          break;
        }
        default:
          return 0;
      }
    }
  }
  if (!core::pack_drive(sl, out)) return 0;
  return core::kDriveWordBytes;
}

std::size_t probe_fast(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *out, FastInfo &info) {
  const Names &n = st().n;
  std::int64_t sl[core::kProbeSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
  switch (k) {
    case K_PROBE:
    case K_PWAITTRIG:
      break;
    case K_PJUMP: {
      Fields d(rec, info);
      sl[0] = 3;
      if (!int_field(d, n.ins_idx, sl[3])) return 0;
      break;
    }
    case K_PTRIGDELAY: {
      Fields d(rec, info);
      double x;
      sl[0] = 1;
      if (!number_or_box(d.get(n.delay).ptr(), x, info)) return 0;
      if (!flag_value(d, n.all, sl[1], info)) return 0;
      if (core::round_quotient(x, core::kProbeStep, sl[7]) != core::Conv::ok) return 0;
      break;
    }
    case K_CAPTURE: {
      Fields d(rec, info);
      double width, pdelay;
      if (!s.cstep_ok || !s.maxw_ok) return 0;
      if (!number_field(d, n.width, width)) return 0;
      if (!number_field(d, n.probe_delay, pdelay)) return 0;
      if (width > s.maxw || std::isnan(width)) return 0;
      std::int64_t dd, w, fa, fad, fda;
      if (core::round_quotient(pdelay, s.cstep, dd) != core::Conv::ok) return 0;
      if (core::round_quotient(width, s.cstep, w) != core::Conv::ok) return 0;
      if (!flag_value(d, n.all, fa, info)) return 0;
      if (dd > 0 && (!flag_value(d, n.ad, fad, info) || !flag_value(d, n.da, fda, info))) return 0;
      if (dd <= 0) fad = fda = 0;
      std::int64_t lists[3][core::kProbeSlots];
      const int cnt = core::capture_slot_lists(dd, w, fa, fad, fda, lists);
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
  switch (k) {
    case K_NONE:
    case K_PLAYZERO:
    case K_PLAYWAVE:
    case K_PROBE:
    case K_PTRIGDELAY:
    case K_PWAITTRIG:
    case K_PJUMP:
      return rt::attr(rec, st().n.overhead);
    default:
      return steal(PyFloat_FromDouble(0.0));
  }
}

}  // namespace velmora::bind::cmdforge
