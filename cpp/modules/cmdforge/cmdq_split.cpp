// The drive/probe timeline split of one DA channel's list (_link_wave):
// drive records to the drive queue, captures to the probe queue with a
// silence in their place, a probe delay for every drive record's duration,
// a wait for the trigger on both sides, frame and envelope references
// resolved, captures tallied per trigger segment.
#include "cmdq.h"
#include "core/cmdforge/split.h"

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
  // a delay is left without a record (and tag) only while the tag source is
  // the Assembler's own, whose tags tell nothing of when they were drawn;
  // once user code has put another in place, every delay is a record again
  if (!s.materialise && !own_op(s.self, OP_GENERATE_TAG)) materialise(s);
  if (s.materialise) {
    py::object tag = tag_for(s.self);
    add_probe(s, new_record(K_PTRIGDELAY, {{N().tag, tag.ptr()}, {N().delay, delay.ptr()}}), delay);
  } else {
    add_probe(s, py::object(), delay);
  }
}

// The last record of each queue entered in its symbol map (the probe map
// only when probe delays are made records).
void enter_last(Split &s, const core::SplitCursor &cur, bool drive_side) {
  if (drive_side && cur.drive > 0) {
    const Py_ssize_t at = static_cast<Py_ssize_t>(cur.drive) - 1;
    py::object last = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(s.drive.ptr(), at));
    py::object tag = rt::attr(last.ptr(), N().tag);
    py::object pos = pyint(static_cast<long long>(cur.drive) - 1);
    dict_set(s.dsym.ptr(), tag.ptr(), pos.ptr());
  }
  if (s.materialise && cur.probe > 0) {
    py::object tag = rt::attr(s.probe[cur.probe - 1].rec.ptr(), N().tag);
    py::object pos = pyint(static_cast<long long>(cur.probe) - 1);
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
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v ? py::reinterpret_borrow<py::object>(v) : py::object();
  }
  PyObject *v = PyObject_GetItem(map, key);
  if (v) return steal(v);
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

// A record's reference to a frame or an envelope: when it has both `field`
// and `ref`, rec.<field> = map[rec.<ref>].<field>; a reference the map does
// not hold raises the missing-reference error that names `what`.
void resolve_reference(PyObject *rec, PyObject *field, PyObject *ref, PyObject *map, const char *what,
                       PyObject *drive_ch) {
  py::object has = rt::optional_attr(rec, field);
  if (!has) return;
  py::object key = rt::optional_attr(rec, ref);
  if (!key) return;
  py::object found = lookup(map, key.ptr());
  if (!found) raise_missing(what, rec, drive_ch);
  py::object value = rt::attr(found.ptr(), field);
  rt::set_attr(rec, field, value.ptr());
}

// The record a step is carried out on, and what its steps pass on.
struct Current {
  PyObject *rec = nullptr;
  py::object width;  // a capture's width, seconds
};

// What the steps read of the channel: its delay boxes and reference maps.
struct Channel {
  PyObject *drive_box, *probe_box;
  PyObject *frames, *envelopes;
  PyObject *drive_ch;
};

// Carry out one step of the split (core/cmdforge/split.h); false when a
// step taken only with a delay set was not taken.
bool carry_out(Split &s, const core::SplitCursor &cur, core::SplitStep step, Current &c, const Channel &ch) {
  using core::SplitStep;
  const Names &n = N();
  switch (step) {
    case SplitStep::resolve_frame:
      resolve_reference(c.rec, n.frame_idx, n.frame, ch.frames, "frame", ch.drive_ch);
      break;
    case SplitStep::resolve_envelope:
      resolve_reference(c.rec, n.envelop_slice, n.envelop, ch.envelopes, "envelop", ch.drive_ch);
      break;
    case SplitStep::probe_wait_trigger: {
      py::object tag = tag_for(s.self);
      add_probe(s, new_record(K_PWAITTRIG, {{n.tag, tag.ptr()}}));
      break;
    }
    case SplitStep::open_segment:
      open_segment(s);
      break;
    case SplitStep::drive_capture_silence: {
      const Py_ssize_t steps = PyObject_Length(c.rec);
      if (steps < 0) throw py::error_already_set();
      py::object cstep = cfg(n.capture_step);
      py::object steps_o = pyint(steps);
      c.width = steal(PyNumber_Multiply(steps_o.ptr(), cstep.ptr()));
      py::object old_tag = rt::attr(c.rec, n.tag);
      py::object pz = new_record(K_PLAYZERO, {{n.tag, old_tag.ptr()}, {n.width, c.width.ptr()}});
      py::object tag = tag_for(s.self);
      rt::set_attr(c.rec, n.tag, tag.ptr());
      list_append(s.drive.ptr(), pz.ptr());
      break;
    }
    case SplitStep::probe_record:
      add_probe(s, py::reinterpret_borrow<py::object>(c.rec));
      break;
    case SplitStep::tally_capture: {
      // the tallies may be any sequences: counts[-1] += 1; points[-1].append(width)
      py::object last = pyint(-1);
      py::object cnt = item(s.counts.ptr(), last.ptr());
      py::object one = pyint(1);
      py::object cnt1 = steal(PyNumber_InPlaceAdd(cnt.ptr(), one.ptr()));
      set_item(s.counts.ptr(), last.ptr(), cnt1.ptr());
      py::object seg = item(s.points.ptr(), last.ptr());
      append_to(seg.ptr(), c.width.ptr());
      break;
    }
    case SplitStep::drive_record:
      list_append(s.drive.ptr(), c.rec);
      break;
    case SplitStep::drive_delay_silence: {
      const int on = PyObject_IsTrue(ch.drive_box);
      if (on < 0) throw py::error_already_set();
      if (!on) return false;
      py::object t = tag_for(s.self);
      py::object pz = new_record(K_PLAYZERO, {{n.tag, t.ptr()}, {n.width, ch.drive_box}});
      list_append(s.drive.ptr(), pz.ptr());
      break;
    }
    case SplitStep::probe_channel_delay: {
      const int on = PyObject_IsTrue(ch.probe_box);
      if (on < 0) throw py::error_already_set();
      if (!on) return false;
      add_probe_delay(s, py::reinterpret_borrow<py::object>(ch.probe_box));
      break;
    }
    case SplitStep::probe_record_delay:
      add_probe_delay(s, overhead_of(c.rec));
      break;
    case SplitStep::enter_last:
      enter_last(s, cur, true);
      break;
    case SplitStep::enter_probe_last:
      enter_last(s, cur, false);
      break;
    case SplitStep::probe_jump_to_first: {
      py::object first_tag = rt::attr(s.probe.front().rec.ptr(), n.tag);
      py::object tag = tag_for(s.self);
      add_probe(s, new_record(K_PJUMP, {{n.tag, tag.ptr()}, {n.target, first_tag.ptr()}}));
      break;
    }
  }
  return true;
}

void carry_out_all(Split &s, core::SplitCursor &cur, const core::SplitSteps &steps, Current &c,
                   const Channel &ch) {
  for (std::size_t k = 0; k < steps.count; ++k)
    if (carry_out(s, cur, steps.step[k], c, ch)) cur.advance(steps.step[k]);
}

void split_queue(Split &s, PyObject *cmdq, const Channel &ch) {
  core::SplitCursor cur;
  Current none;
  carry_out_all(s, cur, core::split_opening(), none, ch);
  py::object items = rt::snapshot(cmdq);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    Current c;
    c.rec = PyTuple_GET_ITEM(items.ptr(), i);
    carry_out_all(s, cur, core::split_references(), c, ch);
    const core::SplitRole role = is_instance(c.rec, K_CAPTURE)    ? core::SplitRole::capture
                                 : is_instance(c.rec, K_WAITTRIG) ? core::SplitRole::wait_trigger
                                                                  : core::SplitRole::other;
    carry_out_all(s, cur, core::split_steps(role), c, ch);
  }
  carry_out_all(s, cur, core::split_closing(), none, ch);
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
  py::object fsym = item(rt::attr(self, n.frame_symbol).ptr(), drive_ch);
  py::object esym = item(rt::attr(self, n.envelop_symbol).ptr(), drive_ch);
  py::object ad = item(rt::attr(self, n.drive2probe).ptr(), drive_ch);
  py::object dbox = item(rt::attr(self, n.da_delay).ptr(), drive_ch);
  py::object pbox = item(rt::attr(self, n.ad_delay).ptr(), ad.ptr());
  s.counts = item(rt::attr(self, n.capture_count).ptr(), ad.ptr());
  s.points = item(rt::attr(self, n.capture_points).ptr(), ad.ptr());
  split_queue(s, cmdq, Channel{dbox.ptr(), pbox.ptr(), fsym.ptr(), esym.ptr(), drive_ch});
}

void materialise(Split &s) {
  if (s.materialise) return;
  const Names &n = N();
  // every delay without a record was met while the tag source was the own one
  for (auto &e : s.probe)
    if (!e.rec) {
      py::object tag = fresh_tag();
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
