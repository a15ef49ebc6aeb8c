// The drive/probe timeline split of one DA channel's list (_link_wave):
// drive records to the drive queue, captures to the probe queue with a
// silence in their place, a probe delay for every drive record's duration,
// a wait for the trigger on both sides, frame and envelope references
// resolved, captures tallied per trigger segment.
#include "cmdq.h"

namespace velmora::bind::cmdforge {

namespace {

// seq.append(v), for a list or any object with an append method.
void append_to(PyObject *seq, PyObject *v) {
  if (PyList_CheckExact(seq)) {
    list_append(seq, v);
    return;
  }
  steal(PyObject_CallMethod(seq, "append", "O", v));
}

void add_probe(Split &s, py::object rec, py::object delay = py::object()) {
  s.probe.push_back({std::move(rec), std::move(delay)});
}

void add_probe_delay(Split &s, py::object delay) {
  if (s.materialise) {
    py::object tag = tag_for(s.self);
    add_probe(s, new_record(K_PTRIGDELAY, {{N().tag, tag.ptr()}, {N().delay, delay.ptr()}}), delay);
  } else {
    add_probe(s, py::object(), delay);
  }
}

void enter_last(Split &s) {
  const Py_ssize_t nd = PyList_GET_SIZE(s.drive.ptr());
  if (nd > 0) {
    py::object last = borrow(PyList_GET_ITEM(s.drive.ptr(), nd - 1));
    py::object tag = rt::attr(last.ptr(), N().tag);
    py::object pos = pyint(nd - 1);
    dict_set(s.dsym.ptr(), tag.ptr(), pos.ptr());
  }
  if (s.materialise && !s.probe.empty()) {
    py::object tag = rt::attr(s.probe.back().rec.ptr(), N().tag);
    py::object pos = pyint(static_cast<long long>(s.probe.size()) - 1);
    dict_set(s.psym.ptr(), tag.ptr(), pos.ptr());
  }
}

void open_segment(Split &s) {
  py::object z = pyint(0);
  append_to(s.counts.ptr(), z.ptr());
  py::list seg;
  append_to(s.points.ptr(), seg.ptr());
}

[[noreturn]] void raise_missing(const char *what, PyObject *rec, PyObject *drive_ch) {
  raise_assembly(std::string("The ") + what + " tag required by instruction " + repr_of(rec) +
                 " does not exist in the instruction queue of channel " + str_of(drive_ch));
}

// map[key], or null when the key is missing (KeyError).
py::object lookup(PyObject *map, PyObject *key) {
  if (PyDict_CheckExact(map)) {
    PyObject *v = PyDict_GetItemWithError(map, key);
    if (!v && PyErr_Occurred()) throw_py();
    return v ? borrow(v) : py::object();
  }
  PyObject *v = PyObject_GetItem(map, key);
  if (v) return steal(v);
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_py();
  PyErr_Clear();
  return py::object();
}

// A record's reference to a frame or an envelope: when it has both `field`
// and `ref`, rec.<field> = map[rec.<ref>].<field>; a reference the map does
// not hold raises the missing-reference error that names `what`.
void resolve_reference(PyObject *rec, PyObject *field, PyObject *ref, PyObject *map, const char *what,
                       PyObject *drive_ch) {
  PyObject *has = lookup_attr(rec, field);
  py::object has_o = has ? steal(has) : py::object();
  PyObject *key = has ? lookup_attr(rec, ref) : nullptr;
  if (!key) return;
  py::object key_o = steal(key);
  py::object found = lookup(map, key);
  if (!found) raise_missing(what, rec, drive_ch);
  py::object value = rt::attr(found.ptr(), field);
  rt::set_attr(rec, field, value.ptr());
}

void split_queue(Split &s, PyObject *drive_ch, PyObject *cmdq, PyObject *frame_map, PyObject *env_map,
                 PyObject *drive_box, PyObject *probe_box) {
  const Names &n = N();
  {
    py::object tag = tag_for(s.self);
    add_probe(s, new_record(K_PWAITTRIG, {{n.tag, tag.ptr()}}));
    if (s.materialise) {
      py::object zero = pyint(0);
      dict_set(s.psym.ptr(), tag.ptr(), zero.ptr());
    }
  }
  open_segment(s);
  py::object items = items_of(cmdq);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    resolve_reference(rec, n.frame_idx, n.frame, frame_map, "frame", drive_ch);
    resolve_reference(rec, n.envelop_slice, n.envelop, env_map, "envelop", drive_ch);
    if (is_instance(rec, K_CAPTURE)) {
      const Py_ssize_t steps = PyObject_Length(rec);
      if (steps < 0) throw_py();
      py::object cstep = cfg(n.capture_step);
      py::object steps_o = pyint(steps);
      py::object width = steal(PyNumber_Multiply(steps_o.ptr(), cstep.ptr()));
      py::object old_tag = rt::attr(rec, n.tag);
      py::object pz = new_record(K_PLAYZERO, {{n.tag, old_tag.ptr()}, {n.width, width.ptr()}});
      py::object tag = tag_for(s.self);
      rt::set_attr(rec, n.tag, tag.ptr());
      list_append(s.drive.ptr(), pz.ptr());
      add_probe(s, borrow(rec));
      // the tallies may be any sequences: counts[-1] += 1; points[-1].append(width)
      py::object last = pyint(-1);
      py::object cnt = item(s.counts.ptr(), last.ptr());
      py::object one = pyint(1);
      py::object cnt1 = steal(PyNumber_InPlaceAdd(cnt.ptr(), one.ptr()));
      set_item(s.counts.ptr(), last.ptr(), cnt1.ptr());
      py::object seg = item(s.points.ptr(), last.ptr());
      append_to(seg.ptr(), width.ptr());
    } else if (is_instance(rec, K_WAITTRIG)) {
      open_segment(s);
      py::object tag = tag_for(s.self);
      list_append(s.drive.ptr(), rec);
      add_probe(s, new_record(K_PWAITTRIG, {{n.tag, tag.ptr()}}));
      enter_last(s);
      int on = PyObject_IsTrue(drive_box);
      if (on < 0) throw_py();
      if (on) {
        py::object t = tag_for(s.self);
        py::object pz = new_record(K_PLAYZERO, {{n.tag, t.ptr()}, {n.width, drive_box}});
        list_append(s.drive.ptr(), pz.ptr());
      }
      on = PyObject_IsTrue(probe_box);
      if (on < 0) throw_py();
      if (on) add_probe_delay(s, borrow(probe_box));
    } else {
      py::object ov = overhead_of(rec);
      list_append(s.drive.ptr(), rec);
      add_probe_delay(s, ov);
    }
    enter_last(s);
  }
  // the closing probe jump back to the first wait-for-trigger
  py::object first_tag = rt::attr(s.probe.front().rec.ptr(), n.tag);
  py::object tag = tag_for(s.self);
  add_probe(s, new_record(K_PJUMP, {{n.tag, tag.ptr()}, {n.target, first_tag.ptr()}}));
  if (s.materialise) {
    py::object pos = pyint(static_cast<long long>(s.probe.size()) - 1);
    dict_set(s.psym.ptr(), tag.ptr(), pos.ptr());
  }
}

}  // namespace

py::list probe_records(const Split &s) {
  py::list out;
  for (const auto &e : s.probe) list_append(out.ptr(), e.rec.ptr());
  return out;
}

void split_channel(Split &s, PyObject *drive_ch, PyObject *cmdq) {
  PyObject *self = s.self;
  const Names &n = N();
  py::object fsym = item(field(self, n.frame_symbol).ptr(), drive_ch);
  py::object esym = item(field(self, n.envelop_symbol).ptr(), drive_ch);
  py::object ad = item(field(self, n.drive2probe).ptr(), drive_ch);
  py::object dbox = item(field(self, n.da_delay).ptr(), drive_ch);
  py::object pbox = item(field(self, n.ad_delay).ptr(), ad.ptr());
  s.counts = item(field(self, n.capture_count).ptr(), ad.ptr());
  s.points = item(field(self, n.capture_points).ptr(), ad.ptr());
  split_queue(s, drive_ch, cmdq, fsym.ptr(), esym.ptr(), dbox.ptr(), pbox.ptr());
}

void materialise(Split &s) {
  if (s.materialise) return;
  const Names &n = N();
  for (auto &e : s.probe)
    if (!e.rec) {
      py::object tag = tag_for(s.self);
      e.rec = new_record(K_PTRIGDELAY, {{n.tag, tag.ptr()}, {n.delay, e.delay.ptr()}});
    }
  long long pos = 0;
  for (auto &e : s.probe) {
    py::object tag = rt::attr(e.rec.ptr(), n.tag);
    py::object p = pyint(pos++);
    dict_set(s.psym.ptr(), tag.ptr(), p.ptr());
  }
  s.materialise = true;
}

py::tuple link_wave(py::handle self, py::handle drive_ch, py::handle cmdq) {
  Split s;
  s.self = self.ptr();
  s.materialise = true;
  split_channel(s, drive_ch.ptr(), cmdq.ptr());
  return py::make_tuple(s.drive, probe_records(s), s.dsym, s.psym);
}

}  // namespace velmora::bind::cmdforge
