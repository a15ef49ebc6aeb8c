// The Assembler: channel map and state, queue intake (envelope layout,
// frame numbering, drive/probe split, probe delay merge, jump linking) and
// packing of every queue into the output arrays.
#include <cstring>

#include "common.h"
#include "core/cmdforge/timeline.h"
#include "wordcache.h"

namespace velmora::cf {

namespace {

constexpr Py_ssize_t kDriveRowValues = 81920;  // 32-bit values per drive row
constexpr std::size_t kDriveRowBytes = static_cast<std::size_t>(kDriveRowValues) * 4;

const Names &N() { return st().n; }

py::object field(PyObject *self, PyObject *name) { return getattr(self, name); }

py::object item(PyObject *mapping, PyObject *key) { return steal(PyObject_GetItem(mapping, key)); }

void set_item(PyObject *mapping, PyObject *key, PyObject *value) {
  if (PyObject_SetItem(mapping, key, value) < 0) throw_py();
}

void dict_set(PyObject *d, PyObject *key, PyObject *value) {
  if (PyDict_SetItem(d, key, value) < 0) throw_py();
}

void list_append(PyObject *l, PyObject *v) {
  if (PyList_Append(l, v) < 0) throw_py();
}

py::object new_qnumber() { return steal(PyObject_CallNoArgs(st().qnumber)); }

py::object pyint(long long v) { return steal(PyLong_FromLongLong(v)); }

// A snapshot of a sequence's items (lists are copied, so code run while we
// walk them cannot change what we walk).
py::object items_of(PyObject *seq) {
  if (PyList_CheckExact(seq)) return steal(PyList_AsTuple(seq));
  return steal(PySequence_Tuple(seq));
}

// ---------------------------------------------------------------------------
// frame numbering

py::dict number_frames(PyObject *cmdq) {
  py::dict symbol;
  py::object items = items_of(cmdq);
  long long n = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    if (!is_instance(rec, K_FRAME)) continue;
    py::object idx = pyint(n++);
    setattr(rec, N().frame_idx, idx.ptr());
    py::object tag = getattr(rec, N().tag);
    dict_set(symbol.ptr(), tag.ptr(), rec);
  }
  return symbol;
}

// ---------------------------------------------------------------------------
// envelope extraction walk: envelope definitions kept, all else copied

void walk_envelopes(PyObject *cmdq, std::vector<py::object> &envelopes, py::list &remaining) {
  py::object items = items_of(cmdq);
  PyObject *const *recs = reinterpret_cast<PyTupleObject *>(items.ptr())->ob_item;
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n;) {
    // runs of our own records (no Python code runs while they are copied)
    Py_ssize_t j = i;
    while (j < n) {
      const Kind k = exact_kind(recs[j]);
      if (k == K_NONE || k == K_ENVELOP) break;
      ++j;
    }
    if (j > i) {
      shallow_copy_run(recs + i, j - i, remaining.ptr());
      i = j;
      continue;
    }
    PyObject *rec = recs[i++];
    if (is_instance(rec, K_ENVELOP)) {
      envelopes.push_back(borrow(rec));
    } else {
      py::object c = shallow_copy(rec);
      list_append(remaining.ptr(), c.ptr());
    }
  }
}

// ---------------------------------------------------------------------------
// drive / probe split

struct ProbeEntry {
  py::object rec;    // the probe record (null for a delay not made into a record)
  py::object delay;  // for delays: the delay value (number or box)
};

struct Split {
  bool materialise = false;  // make every probe delay a record (direct _link_wave)
  py::list drive;
  py::dict dsym;
  std::vector<ProbeEntry> probe;
  py::dict psym;       // filled only when materialising
  py::object counts;   // capture tallies, appended to
  py::object points;
};

void add_probe(Split &s, py::object rec, py::object delay = py::object()) {
  s.probe.push_back({std::move(rec), std::move(delay)});
}

void add_probe_delay(Split &s, py::object delay) {
  if (s.materialise) {
    py::object tag = fresh_tag();
    add_probe(s, new_record(K_PTRIGDELAY, {{N().tag, tag.ptr()}, {N().delay, delay.ptr()}}), delay);
  } else {
    add_probe(s, py::object(), delay);
  }
}

void enter_last(Split &s) {
  const Py_ssize_t nd = PyList_GET_SIZE(s.drive.ptr());
  if (nd > 0) {
    py::object tag = getattr(PyList_GET_ITEM(s.drive.ptr(), nd - 1), N().tag);
    py::object pos = pyint(nd - 1);
    dict_set(s.dsym.ptr(), tag.ptr(), pos.ptr());
  }
  if (s.materialise && !s.probe.empty()) {
    py::object tag = getattr(s.probe.back().rec.ptr(), N().tag);
    py::object pos = pyint(static_cast<long long>(s.probe.size()) - 1);
    dict_set(s.psym.ptr(), tag.ptr(), pos.ptr());
  }
}

void open_segment(Split &s) {
  py::object z = pyint(0);
  list_append(s.counts.ptr(), z.ptr());
  py::list seg;
  list_append(s.points.ptr(), seg.ptr());
}

[[noreturn]] void raise_missing(const char *what, PyObject *rec, PyObject *drive_ch) {
  raise_assembly(std::string("The ") + what + " tag required by instruction " + repr_of(rec) +
                 " does not exist in the instruction queue of channel " + str_of(drive_ch));
}

// env_slice(tag) -> new reference to the slice, or null when the tag names
// no envelope.
template <class EnvSlice>
void split_queue(Split &s, PyObject *drive_ch, PyObject *cmdq, PyObject *frame_map, EnvSlice &&env_slice,
                 PyObject *drive_box, PyObject *probe_box) {
  const Names &n = N();
  {
    py::object tag = fresh_tag();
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
    // frame reference
    {
      PyObject *fi = lookup_attr(rec, n.frame_idx);
      py::object fi_o = fi ? steal(fi) : py::object();
      PyObject *fr = fi ? lookup_attr(rec, n.frame) : nullptr;
      if (fr) {
        py::object fr_o = steal(fr);
        PyObject *found = PyDict_GetItemWithError(frame_map, fr);
        if (!found) {
          if (PyErr_Occurred()) throw_py();
          raise_missing("frame", rec, drive_ch);
        }
        py::object found_o = borrow(found);
        py::object idx = getattr(found, n.frame_idx);
        setattr(rec, n.frame_idx, idx.ptr());
      }
    }
    // envelope reference
    {
      PyObject *es = lookup_attr(rec, n.envelop_slice);
      py::object es_o = es ? steal(es) : py::object();
      PyObject *ev = es ? lookup_attr(rec, n.envelop) : nullptr;
      if (ev) {
        py::object ev_o = steal(ev);
        py::object sl = env_slice(ev);
        if (!sl) raise_missing("envelop", rec, drive_ch);
        setattr(rec, n.envelop_slice, sl.ptr());
      }
    }
    if (is_instance(rec, K_CAPTURE)) {
      const Py_ssize_t steps = PyObject_Length(rec);
      if (steps < 0) throw_py();
      py::object cstep = cfg(n.capture_step);
      py::object steps_o = pyint(steps);
      py::object width = steal(PyNumber_Multiply(steps_o.ptr(), cstep.ptr()));
      py::object old_tag = getattr(rec, n.tag);
      py::object pz = new_record(K_PLAYZERO, {{n.tag, old_tag.ptr()}, {n.width, width.ptr()}});
      py::object tag = fresh_tag();
      setattr(rec, n.tag, tag.ptr());
      list_append(s.drive.ptr(), pz.ptr());
      add_probe(s, borrow(rec));
      const Py_ssize_t last = PyList_GET_SIZE(s.counts.ptr()) - 1;
      py::object cnt = item(s.counts.ptr(), pyint(last).ptr());
      py::object one = pyint(1);
      py::object cnt1 = steal(PyNumber_Add(cnt.ptr(), one.ptr()));
      set_item(s.counts.ptr(), pyint(last).ptr(), cnt1.ptr());
      py::object seg = item(s.points.ptr(), pyint(PyList_GET_SIZE(s.points.ptr()) - 1).ptr());
      list_append(seg.ptr(), width.ptr());
    } else if (is_instance(rec, K_WAITTRIG)) {
      open_segment(s);
      py::object tag = fresh_tag();
      list_append(s.drive.ptr(), rec);
      add_probe(s, new_record(K_PWAITTRIG, {{n.tag, tag.ptr()}}));
      enter_last(s);
      int on = PyObject_IsTrue(drive_box);
      if (on < 0) throw_py();
      if (on) {
        py::object t = fresh_tag();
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
  py::object first_tag = getattr(s.probe.front().rec.ptr(), n.tag);
  py::object tag = fresh_tag();
  add_probe(s, new_record(K_PJUMP, {{n.tag, tag.ptr()}, {n.target, first_tag.ptr()}}));
  if (s.materialise) {
    py::object pos = pyint(static_cast<long long>(s.probe.size()) - 1);
    dict_set(s.psym.ptr(), tag.ptr(), pos.ptr());
  }
}

py::list probe_records(const Split &s) {
  py::list out;
  for (const auto &e : s.probe) list_append(out.ptr(), e.rec.ptr());
  return out;
}

// ---------------------------------------------------------------------------
// probe delay merge

struct Merged {
  py::list queue;
  py::dict symbol;
};

// entries: (record, delay value or null) in queue order
Merged merge_entries(const std::vector<std::pair<PyObject *, PyObject *>> &entries) {
  std::vector<cmdforge::ProbeItem> items;
  items.reserve(entries.size());
  for (const auto &e : entries) {
    if (e.second)
      items.push_back({true, float_of(e.second)});
    else
      items.push_back({false, 0.0});
  }
  std::vector<cmdforge::MergedItem> plan = cmdforge::merge_probe_delays(items);
  Merged m;
  long long pos = 0;
  for (const auto &p : plan) {
    py::object rec;
    if (p.is_delay) {
      py::object tag = fresh_tag();
      py::object d = steal(PyFloat_FromDouble(p.delay));
      rec = new_record(K_PTRIGDELAY, {{N().tag, tag.ptr()}, {N().delay, d.ptr()}});
    } else {
      rec = borrow(entries[p.index].first);
    }
    list_append(m.queue.ptr(), rec.ptr());
    py::object tag = getattr(rec.ptr(), N().tag);
    py::object po = pyint(pos++);
    dict_set(m.symbol.ptr(), tag.ptr(), po.ptr());
  }
  return m;
}

Merged merge_split(const Split &s) {
  std::vector<std::pair<PyObject *, PyObject *>> entries;
  entries.reserve(s.probe.size());
  for (const auto &e : s.probe) entries.emplace_back(e.rec.ptr(), e.delay ? e.delay.ptr() : nullptr);
  return merge_entries(entries);
}

Merged merge_queue(PyObject *queue) {
  py::object items = items_of(queue);
  std::vector<py::object> delays;  // keeps the delay values alive
  std::vector<std::pair<PyObject *, PyObject *>> entries;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    if (is_instance(rec, K_PTRIGDELAY)) {
      delays.push_back(getattr(rec, N().delay));
      entries.emplace_back(rec, delays.back().ptr());
    } else {
      entries.emplace_back(rec, nullptr);
    }
  }
  return merge_entries(entries);
}

// ---------------------------------------------------------------------------
// jump linking

void link_queue(PyObject *queue, PyObject *symbol) {
  const Names &n = N();
  py::object items = items_of(queue);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    PyObject *idx = lookup_attr(rec, n.ins_idx);
    if (!idx) continue;
    Py_DECREF(idx);
    PyObject *target = lookup_attr(rec, n.target);
    if (!target) continue;
    py::object t = steal(target);
    py::object pos = item(symbol, t.ptr());
    setattr(rec, n.ins_idx, pos.ptr());
  }
}

// ---------------------------------------------------------------------------
// Assembler methods

py::object default_map() {
  py::dict m;
  py::list a, b;
  for (int i = 3; i <= 8; ++i) a.append(i);
  for (int i = 11; i <= 16; ++i) b.append(i);
  m[py::int_(1)] = a;
  m[py::int_(2)] = b;
  return m;
}

void init(py::handle self_h, py::object ch_map) {
  PyObject *self = self_h.ptr();
  const Names &n = N();
  if (ch_map.is_none()) ch_map = default_map();
  setattr(self, n.ch_map, ch_map.ptr());
  // the map read once: AD channels in order, each with its DA list
  std::vector<std::pair<py::object, std::vector<py::object>>> groups;
  {
    py::object items = steal(PyObject_CallMethod(ch_map.ptr(), "items", nullptr));
    py::object it = steal(PyObject_GetIter(items.ptr()));
    while (PyObject *pair = PyIter_Next(it.ptr())) {
      py::object p = steal(pair);
      py::object ad = steal(PySequence_GetItem(p.ptr(), 0));
      py::object das = steal(PySequence_GetItem(p.ptr(), 1));
      py::object das_it = steal(PyObject_GetIter(das.ptr()));
      std::vector<py::object> list;
      while (PyObject *da = PyIter_Next(das_it.ptr())) list.push_back(steal(da));
      if (PyErr_Occurred()) throw_py();
      groups.emplace_back(ad, std::move(list));
    }
    if (PyErr_Occurred()) throw_py();
  }
  auto per_ad = [&](auto make) {
    py::dict d;
    for (auto &g : groups) {
      py::object v = make(g.first);
      dict_set(d.ptr(), g.first.ptr(), v.ptr());
    }
    return d;
  };
  auto per_da = [&](auto make) {
    py::dict d;
    for (auto &g : groups)
      for (auto &da : g.second) {
        py::object v = make(da, g.first);
        dict_set(d.ptr(), da.ptr(), v.ptr());
      }
    return d;
  };
  auto empty_list = [](py::handle) -> py::object { return py::list(); };
  auto empty_dict = [](py::handle) -> py::object { return py::dict(); };
  py::dict ad_delay = per_ad([](py::handle) { return new_qnumber(); });
  py::dict da_delay = per_da([](py::handle, py::handle) { return new_qnumber(); });
  py::dict capture_count = per_ad(empty_list);
  py::dict capture_points = per_ad(empty_list);
  py::dict drive2probe = per_da([](py::handle, py::handle ad) { return borrow(ad.ptr()); });
  py::dict raw_cmdq = per_da([](py::handle, py::handle) -> py::object { return py::list(); });
  py::dict probe_cmdq = per_ad(empty_list);
  py::dict drive_cmdq = per_da([](py::handle, py::handle) -> py::object { return py::list(); });
  py::dict envelop_cache = per_da([](py::handle, py::handle) -> py::object {
    py::object cache = cfg(N().envelope_cache);
    py::object two = pyint(2);
    py::object count = steal(PyNumber_FloorDivide(cache.ptr(), two.ptr()));
    py::object zeros = getattr(st().np, py::str("zeros").ptr());
    return zeros(count, py::arg("dtype") = borrow(st().np_int16));
  });
  py::dict frame_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict envelop_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict drive_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict probe_symbol = per_ad(empty_dict);
  setattr(self, n.ad_delay, ad_delay.ptr());
  setattr(self, n.da_delay, da_delay.ptr());
  setattr(self, n.capture_count, capture_count.ptr());
  setattr(self, n.capture_points, capture_points.ptr());
  setattr(self, n.drive2probe, drive2probe.ptr());
  setattr(self, n.raw_cmdq, raw_cmdq.ptr());
  setattr(self, n.probe_cmdq, probe_cmdq.ptr());
  setattr(self, n.drive_cmdq, drive_cmdq.ptr());
  setattr(self, n.envelop_cache, envelop_cache.ptr());
  setattr(self, n.frame_symbol, frame_symbol.ptr());
  setattr(self, n.envelop_symbol, envelop_symbol.ptr());
  setattr(self, n.drive_symbol, drive_symbol.ptr());
  setattr(self, n.probe_symbol, probe_symbol.ptr());
}

// ---- capture queries ----

py::object tally(PyObject *self, PyObject *name, PyObject *probe_ch) {
  py::object f = field(self, name);
  return item(f.ptr(), probe_ch);
}

py::object probe_points(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::object total = pyint(0);
  py::object segs = items_of(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = items_of(PyTuple_GET_ITEM(segs.ptr(), i));
    py::object seg_sum = pyint(0);
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j)
      seg_sum = steal(PyNumber_Add(seg_sum.ptr(), PyTuple_GET_ITEM(seg_items.ptr(), j)));
    total = steal(PyNumber_Add(total.ptr(), seg_sum.ptr()));
  }
  return total;
}

py::object longest_points(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::object best;
  py::object segs = items_of(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = items_of(PyTuple_GET_ITEM(segs.ptr(), i));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j) {
      PyObject *w = PyTuple_GET_ITEM(seg_items.ptr(), j);
      if (!best) {
        best = borrow(w);
        continue;
      }
      int gt = PyObject_RichCompareBool(w, best.ptr(), Py_GT);
      if (gt < 0) throw_py();
      if (gt) best = borrow(w);
    }
  }
  if (!best) return pyint(0);
  return best;
}

py::object probe_count(py::handle self, py::handle ch) {
  py::object counts = tally(self.ptr(), N().capture_count, ch.ptr());
  py::object total = pyint(0);
  py::object items = items_of(counts.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i)
    total = steal(PyNumber_Add(total.ptr(), PyTuple_GET_ITEM(items.ptr(), i)));
  return total;
}

py::list probe_list(py::handle self, py::handle ch) {
  py::object points = tally(self.ptr(), N().capture_points, ch.ptr());
  py::list out;
  py::object segs = items_of(points.ptr());
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(segs.ptr()); ++i) {
    py::object seg_items = items_of(PyTuple_GET_ITEM(segs.ptr(), i));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(seg_items.ptr()); ++j) {
      PyObject *w = PyTuple_GET_ITEM(seg_items.ptr(), j);
      int t = PyObject_IsTrue(w);
      if (t < 0) throw_py();
      if (t) list_append(out.ptr(), w);
    }
  }
  return out;
}

py::object trigger_count(py::handle self, py::handle ch) {
  py::object counts = tally(self.ptr(), N().capture_count, ch.ptr());
  const Py_ssize_t n = PyObject_Length(counts.ptr());
  if (n < 0) throw_py();
  return pyint(static_cast<long long>(n) - 1);
}

// ---- delays ----

void set_delay(PyObject *self, PyObject *name, PyObject *ch, PyObject *delay) {
  py::object boxes = field(self, name);
  py::object box = item(boxes.ptr(), ch);
  setattr(box.ptr(), N().value, delay);
}

void clear_drive_cache(py::handle self, py::handle drive_ch) {
  py::object d2p = field(self.ptr(), N().drive2probe);
  py::object ad = item(d2p.ptr(), drive_ch.ptr());
  py::object cc = field(self.ptr(), N().capture_count);
  py::object cp = field(self.ptr(), N().capture_points);
  py::list a, b;
  set_item(cc.ptr(), ad.ptr(), a.ptr());
  set_item(cp.ptr(), ad.ptr(), b.ptr());
}

// ---- envelope extraction (direct call) ----

py::tuple extract_envelop(py::handle self, py::handle ch_id, py::handle cmdq) {
  rt::require_exact(cmdq, &PyList_Type, "cmdq", "list");
  py::object caches = field(self.ptr(), N().envelop_cache);
  py::object memory = item(caches.ptr(), ch_id.ptr());
  std::vector<py::object> envelopes;
  py::list remaining;
  walk_envelopes(cmdq.ptr(), envelopes, remaining);
  EnvStage es;
  es.stage(memory.ptr(), envelopes);
  es.commit();
  return py::make_tuple(es.symbol, remaining);
}

py::dict extract_frame(py::handle cmdq) {
  rt::require_exact(cmdq, &PyList_Type, "cmdq", "list");
  return number_frames(cmdq.ptr());
}

// ---- the split, merge and link as separate operations ----

py::tuple link_wave(py::handle self_h, py::handle drive_ch, py::handle cmdq) {
  PyObject *self = self_h.ptr();
  const Names &n = N();
  py::object fsym = item(field(self, n.frame_symbol).ptr(), drive_ch.ptr());
  py::object esym = item(field(self, n.envelop_symbol).ptr(), drive_ch.ptr());
  py::object ad = item(field(self, n.drive2probe).ptr(), drive_ch.ptr());
  py::object dbox = item(field(self, n.da_delay).ptr(), drive_ch.ptr());
  py::object pbox = item(field(self, n.ad_delay).ptr(), ad.ptr());
  Split s;
  s.materialise = true;
  s.counts = item(field(self, n.capture_count).ptr(), ad.ptr());
  s.points = item(field(self, n.capture_points).ptr(), ad.ptr());
  PyObject *fmap = fsym.ptr();
  if (!PyDict_Check(fmap)) raise(PyExc_TypeError, "frame symbol map must be a dict");
  auto env_slice = [&](PyObject *tag) -> py::object {
    PyObject *found = PyObject_GetItem(esym.ptr(), tag);
    if (!found) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_py();
      PyErr_Clear();
      return py::object();
    }
    py::object f = steal(found);
    return getattr(found, N().envelop_slice);
  };
  split_queue(s, drive_ch.ptr(), cmdq.ptr(), fmap, env_slice, dbox.ptr(), pbox.ptr());
  return py::make_tuple(s.drive, probe_records(s), s.dsym, s.psym);
}

py::tuple optimize_probe_q(py::handle, py::handle queue) {
  Merged m = merge_queue(queue.ptr());
  return py::make_tuple(m.queue, m.symbol);
}

py::tuple optimize_drive_q(py::handle, py::handle queue, py::handle symbol) {
  return py::make_tuple(queue, symbol);
}

py::tuple link_jump(py::handle, py::handle drive_queue, py::handle probe_queue, py::handle drive_symbol,
                    py::handle probe_symbol) {
  rt::require_exact(drive_queue, &PyList_Type, "drive_queue", "list");
  link_queue(drive_queue.ptr(), drive_symbol.ptr());
  link_queue(probe_queue.ptr(), probe_symbol.ptr());
  return py::make_tuple(drive_queue, probe_queue);
}

py::tuple divide_cmd(py::handle self, py::handle ch_id, py::handle cmdq) {
  py::tuple split = link_wave(self, ch_id, cmdq);
  py::object drive = split[0], probe = split[1], dsym = split[2];
  Merged m = merge_queue(probe.ptr());
  link_jump(self, drive, m.queue, dsym, m.symbol);
  return py::make_tuple(drive, m.queue, dsym, m.symbol);
}

// ---- intake: all or nothing ----

void set_chnl_cmdq(py::handle self_h, py::handle ch_id_h, py::handle cmdq) {
  PyObject *self = self_h.ptr();
  PyObject *ch_id = ch_id_h.ptr();
  const Names &n = N();
  py::object d2p = field(self, n.drive2probe);
  int known = PySequence_Contains(d2p.ptr(), ch_id);
  if (known < 0) throw_py();
  if (!known) raise_assembly("OUT channel " + str_of(ch_id) + " does not exist");
  rt::require_exact(cmdq, &PyList_Type, "cmdq", "list");
  py::object ad = item(d2p.ptr(), ch_id);
  py::object memory = item(field(self, n.envelop_cache).ptr(), ch_id);

  // envelopes out, copies of everything else
  std::vector<py::object> envelopes;
  py::list remaining;
  walk_envelopes(cmdq.ptr(), envelopes, remaining);
  EnvStage es;
  es.stage(memory.ptr(), envelopes);
  py::dict staged_slices;
  for (auto &p : es.slices) {
    py::object tag = getattr(p.first.ptr(), n.tag);
    dict_set(staged_slices.ptr(), tag.ptr(), p.second.ptr());
  }
  py::dict fsym = number_frames(remaining.ptr());

  // split into drive and probe timelines
  py::object dbox = item(field(self, n.da_delay).ptr(), ch_id);
  py::object pbox = item(field(self, n.ad_delay).ptr(), ad.ptr());
  Split s;
  s.counts = py::list();
  s.points = py::list();
  auto env_slice = [&](PyObject *tag) -> py::object {
    PyObject *sl = PyDict_GetItemWithError(staged_slices.ptr(), tag);
    if (!sl) {
      if (PyErr_Occurred()) throw_py();
      return py::object();
    }
    return borrow(sl);
  };
  split_queue(s, ch_id, remaining.ptr(), fsym.ptr(), env_slice, dbox.ptr(), pbox.ptr());
  Merged m = merge_split(s);
  link_queue(s.drive.ptr(), s.dsym.ptr());
  link_queue(m.queue.ptr(), m.symbol.ptr());

  // commit
  es.commit();
  set_item(field(self, n.raw_cmdq).ptr(), ch_id, cmdq.ptr());
  set_item(field(self, n.capture_count).ptr(), ad.ptr(), s.counts.ptr());
  set_item(field(self, n.capture_points).ptr(), ad.ptr(), s.points.ptr());
  set_item(field(self, n.envelop_symbol).ptr(), ch_id, es.symbol.ptr());
  set_item(field(self, n.frame_symbol).ptr(), ch_id, fsym.ptr());
  set_item(field(self, n.drive_cmdq).ptr(), ch_id, s.drive.ptr());
  set_item(field(self, n.probe_cmdq).ptr(), ad.ptr(), m.queue.ptr());
  set_item(field(self, n.drive_symbol).ptr(), ch_id, s.dsym.ptr());
  set_item(field(self, n.probe_symbol).ptr(), ad.ptr(), m.symbol.ptr());
}

// ---- packing ----

// Name of the mutable table a kind's word reads, if any.
PyObject *table_name(Kind k) {
  switch (k) {
    case K_MOV:
    case K_RESETF:
      return N().type2head;
    case K_CAPTURE:
    case K_PTRIGDELAY:
      return N().ch_flag;
    default:
      return nullptr;
  }
}

// The instance dict of a record of ours, borrowed, when it has been made;
// null otherwise. Never makes one: that allocates, and an allocation can
// run the garbage collector and with it any Python code, so the caller
// goes the way that holds the record (pack_own) instead.
PyObject *dict_of(PyObject *rec) {
#if VELMORA_CF_WORD_CACHE
  // A managed dict's pointer sits just before the object header and, while
  // the attribute values are still inline, a values pointer before that.
  // Once made, the dict stays.
  if (!PyType_HasFeature(Py_TYPE(rec), Py_TPFLAGS_MANAGED_DICT)) return nullptr;
  PyObject *const *pre = reinterpret_cast<PyObject *const *>(rec);
  return pre[-4] ? nullptr : pre[-3];
#else
  (void)rec;
  return nullptr;
#endif
}

// Word copies of the three sizes with fixed-size copies (no library call).
inline void copy_word(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
  switch (n) {
    case 16:
      std::memcpy(dst, src, 16);
      break;
    case 32:
      std::memcpy(dst, src, 32);
      break;
    case 48:
      std::memcpy(dst, src, 48);
      break;
    default:
      std::memcpy(dst, src, n);
  }
}

// Pack one record of ours through the fast path, refreshing the kept word
// at its position (`e`, may be null). Returns the bytes written to dst, 0
// when bytes(rec) must decide.
template <class Entry, class Fast>
std::size_t pack_own(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *dst, Fast &&fast, Entry *e) {
  FastInfo info;
  PyObject *d = PyObject_GenericGetDict(rec, nullptr);
  if (!d) {
    PyErr_Clear();
    return 0;
  }
  py::object hold = steal(d);
  if (!PyDict_CheckExact(d)) e = nullptr;
  // Versions before and after: a dict look-up may run a user key's __eq__,
  // which could change what was read; such a word is used but not kept.
  const std::uint64_t dver = e ? wc::dict_version(d) : 0;
  PyObject *table = nullptr;
  std::uint64_t tver = 0;
  if (e) {
    if (PyObject *name = table_name(k)) {
      table = dict_get(d, name);
      if (table && PyDict_CheckExact(table)) tver = wc::dict_version(table);
    }
  }
  const std::size_t nb = fast(k, rec, d, s, dst, info);
  if (nb && e && info.cacheable && nb <= sizeof e->words && wc::dict_version(d) == dver &&
      info.table == table && (!table || wc::dict_version(table) == tver))
    e->store(k, dver, table, tver, s.gen, dst, nb);
  return nb;
}

// The records are scattered over the heap and the loop below is bound by
// memory latency, not work: ask for the lines it will read a few records
// ahead (record header, then its dict and kept table once the header is
// in). Prefetching reads nothing; a stale pointer costs a wasted fetch.
inline void prefetch_ahead(PyObject *list, Py_ssize_t i) {
#if VELMORA_CF_WORD_CACHE
  constexpr Py_ssize_t kFar = 16, kNear = 8;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (i + kFar < n) {
    const char *o = reinterpret_cast<const char *>(PyList_GET_ITEM(list, i + kFar));
    __builtin_prefetch(o - 3 * sizeof(PyObject *));  // managed dict pointer, before the header
    __builtin_prefetch(o);
  }
  if (i + kNear < n) {
    PyObject *o = PyList_GET_ITEM(list, i + kNear);
    if (PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_MANAGED_DICT))
      __builtin_prefetch(reinterpret_cast<PyObject *const *>(o)[-3]);
  }
#else
  (void)list, (void)i;
#endif
}

// A table made together with its record lies next to it, and is as cheap
// to check at once as the record itself; one of the caller's original
// records (shared by a copy) lies elsewhere.
inline bool far_apart(const void *a, const void *b) {
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return (x > y ? x - y : y - x) >= 4096;
}

// A kept word written before its table was checked.
struct Deferred {
  Py_ssize_t pos;   // queue position
  std::size_t off;  // output offset of its word
  PyObject *table;  // valid while no Python code has run since
  std::uint64_t ver;
};

// Pack a queue's records into `out` (capacity `cap` bytes); returns the
// number of bytes the queue needs, which may exceed cap (nothing is written
// past it). `slots` holds the words kept for this queue, by position.
//
// A kept word whose table (type2head, ch_flag) must still be checked is
// written at once and its check deferred: the tables mostly belong to the
// caller's original records, far from the copies packed here, and checked
// one per record they stall the whole loop, while a tight pass over all of
// them keeps many loads in flight. The pass runs before any Python code can
// (a user __bytes__, a record packed afresh) and at the end; on the first
// changed table, packing resumes from that record with checks done in
// place, so the result and the order of any error are those of packing
// record by record.
template <class Slots, class Fast>
std::size_t pack_queue(PyObject *queue, const FastSettings &s, std::uint8_t *out, std::size_t cap, Fast &&fast,
                       Slots &slots, bool keep) {
  // A plain list is walked in place, re-reading its length: a user
  // __bytes__ may change it. A record is held while Python code can run.
  py::object seq = PyList_CheckExact(queue) ? borrow(queue) : steal(PySequence_List(queue));
  if (wc::kEnabled && keep) slots.resize(static_cast<std::size_t>(PyList_GET_SIZE(seq.ptr())));
  const std::size_t nslots = slots.size();
  std::size_t off = 0;
  std::uint8_t tmp[64];
  FastInfo none;
  std::vector<Deferred> pending;
  pending.reserve(nslots);
  bool defer = true;
  Py_ssize_t i = 0;
  // true: a table changed; i and off are set back to its record
  auto settle = [&]() {
    const std::size_t n = pending.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 64 < n) __builtin_prefetch(pending[k + 64].table);
      if (wc::dict_version(pending[k].table) != pending[k].ver) {
        i = pending[k].pos;
        off = pending[k].off;
        pending.clear();
        defer = false;
        return true;
      }
    }
    pending.clear();
    return false;
  };
  auto put = [&](const std::uint8_t *w, std::size_t nb) {
    if (off + nb <= cap)
      copy_word(out + off, w, nb);
    else if (off < cap)
      std::memcpy(out + off, w, cap - off);
    off += nb;
  };
  while (true) {
    if (i >= PyList_GET_SIZE(seq.ptr())) {
      if (!pending.empty() && settle()) continue;
      break;
    }
    prefetch_ahead(seq.ptr(), i);
    PyObject *rec = PyList_GET_ITEM(seq.ptr(), i);
    const Kind k = exact_kind(rec);
    if (k != K_NONE) {
      const bool room = off + 48 <= cap;
      std::uint8_t *dst = room ? out + off : tmp;
      auto *e = static_cast<std::size_t>(i) < nslots ? &slots[static_cast<std::size_t>(i)] : nullptr;
      if (constant_word(k)) {
        const std::size_t nb = fast(k, rec, nullptr, s, dst, none);  // runs no Python code
        if (nb) {
          if (!room) put(tmp, nb);
          else off += nb;
          ++i;
          continue;
        }
      } else if (PyObject *d = e ? dict_of(rec) : nullptr; d && PyDict_CheckExact(d)) {
        // kept word: reading it runs no Python code either
        if (const std::uint8_t *w = e->match_dict(k, d, s.gen)) {
          bool ok = true;
          if (e->table) {
            if (defer && far_apart(e->table, rec))
              pending.push_back({i, off, e->table, e->table_ver});
            else
              ok = e->table_unchanged();
          }
          if (ok) {
            put(w, e->nbytes);
            ++i;
            continue;
          }
        }
      }
      if (!constant_word(k)) {
        if (!pending.empty() && settle()) continue;
        Py_INCREF(rec);
        py::object hold = steal(rec);
        const std::size_t nb = pack_own(k, rec, s, dst, fast, e);
        if (nb) {
          if (!room) put(tmp, nb);
          else off += nb;
          ++i;
          continue;
        }
      }
    }
    if (!pending.empty() && settle()) continue;
    Py_INCREF(rec);
    py::object hold = steal(rec);
    py::object b = steal(PyObject_Bytes(rec));
    put(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(b.ptr())),
        static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    ++i;
  }
  return off;
}

py::object np_fn(const char *name) { return getattr(st().np, py::str(name).ptr()); }

// A writable view of an array made here, checked to hold `need` bytes.
struct WritableView {
  Py_buffer v{};
  WritableView(PyObject *arr, std::size_t need) {
    if (PyObject_GetBuffer(arr, &v, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) throw_py();
    if (v.len < 0 || static_cast<std::size_t>(v.len) < need) {
      PyBuffer_Release(&v);
      raise(PyExc_RuntimeError, "numpy made an output array of the wrong size");
    }
  }
  ~WritableView() { PyBuffer_Release(&v); }
  std::uint8_t *data() const { return static_cast<std::uint8_t *>(v.buf); }
  WritableView(const WritableView &) = delete;
  WritableView &operator=(const WritableView &) = delete;
};

// Byte length of an envelope memory image that can be copied as raw
// int16 samples (1-D, C-contiguous, native 16-bit signed), else -1.
Py_ssize_t image_bytes(PyObject *row) {
  Py_buffer v;
  if (PyObject_GetBuffer(row, &v, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    PyErr_Clear();
    return -1;
  }
  const bool ok = v.ndim == 1 && v.itemsize == 2 && v.format &&
                  (std::strcmp(v.format, "h") == 0 || std::strcmp(v.format, "<h") == 0 ||
                   std::strcmp(v.format, "=h") == 0);
  const Py_ssize_t len = ok ? v.len : -1;
  PyBuffer_Release(&v);
  return len;
}

// The result arrays of one assemble() call are views into one block of
// memory: one large allocation is reused by the C library from call to
// call, where a dozen separate megabyte arrays would be mapped afresh and
// page-faulted in every time.
struct Block {
  py::object array;  // 1-D uint8
  std::uint8_t *data = nullptr;
  std::size_t size = 0;
  void allocate(std::size_t bytes) {
    size = bytes;
    array = np_fn("empty")(static_cast<Py_ssize_t>(bytes), py::arg("dtype") = np_fn("uint8"));
    WritableView v(array.ptr(), bytes);
    data = v.data();  // the block array owns its memory; the pointer stays valid while it lives
  }
  py::object view(std::size_t offset, py::tuple shape, PyObject *dtype) const {
    return np_fn("ndarray")(shape, borrow(dtype), py::arg("buffer") = array,
                            py::arg("offset") = static_cast<Py_ssize_t>(offset));
  }
  py::object view(std::size_t offset, Py_ssize_t rows, Py_ssize_t cols, PyObject *dtype) const {
    return view(offset, py::make_tuple(rows, cols), dtype);
  }
};

constexpr std::size_t round64(std::size_t n) { return (n + 63) & ~std::size_t(63); }

// The envelope rows stacked by numpy (rows of other types or lengths).
py::object stack_copies(const std::vector<py::object> &rows) {
  py::list copies;
  for (auto &r : rows) copies.append(np_fn("array")(r, py::arg("copy") = true));
  return np_fn("stack")(copies);
}

// Buffers of the envelope rows, held together while they are copied.
class RowViews {
 public:
  explicit RowViews(std::size_t n) { views_.reserve(n); }
  ~RowViews() { release(); }
  RowViews(const RowViews &) = delete;
  RowViews &operator=(const RowViews &) = delete;
  void take(PyObject *row) {
    Py_buffer v;
    if (PyObject_GetBuffer(row, &v, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) throw_py();
    views_.push_back(v);
  }
  // True when every row is a one-dimensional int16 buffer of `len` bytes.
  bool all_of_bytes(Py_ssize_t len) const {
    for (const Py_buffer &v : views_) {
      const bool h = v.format && (std::strcmp(v.format, "h") == 0 || std::strcmp(v.format, "<h") == 0 ||
                                  std::strcmp(v.format, "=h") == 0);
      if (v.ndim != 1 || v.itemsize != 2 || !h || v.len != len) return false;
    }
    return true;
  }
  const void *data(std::size_t i) const { return views_[i].buf; }
  void release() {
    for (Py_buffer &v : views_) PyBuffer_Release(&v);
    views_.clear();
  }

 private:
  std::vector<Py_buffer> views_;
};

py::object stack_envelopes(const std::vector<py::object> &das, PyObject *caches, const Block &block,
                           std::size_t reserved_off, std::size_t reserved_bytes) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(das.size());
  if (n == 0) {
    py::object cache = cfg(N().envelope_cache);
    py::object two = pyint(2);
    py::object cols = steal(PyNumber_FloorDivide(cache.ptr(), two.ptr()));
    return np_fn("zeros")(py::make_tuple(0, cols), py::arg("dtype") = borrow(st().np_int16));
  }
  std::vector<py::object> rows;
  rows.reserve(das.size());
  bool fast = true;
  Py_ssize_t len = -1;
  for (const auto &da : das) {
    rows.push_back(item(caches, da.ptr()));
    // only numpy's own arrays: taking their buffer runs no Python code
    const bool plain = Py_TYPE(rows.back().ptr()) == reinterpret_cast<PyTypeObject *>(st().np_ndarray);
    const Py_ssize_t b = plain ? image_bytes(rows.back().ptr()) : -1;
    if (b < 0 || (len >= 0 && b != len)) fast = false;
    len = b;
  }
  if (!fast) return stack_copies(rows);
  const std::size_t total = static_cast<std::size_t>(len) * static_cast<std::size_t>(n);
  py::object out;
  std::uint8_t *dst;
  if (block.data && total == reserved_bytes) {
    out = block.view(reserved_off, n, len / 2, st().np_int16);
    dst = block.data + reserved_off;
  } else {
    out = np_fn("empty")(py::make_tuple(n, len / 2), py::arg("dtype") = borrow(st().np_int16));
    WritableView ov(out.ptr(), total);
    dst = ov.data();
  }
  // Every row's buffer is taken (and so locked against resizing) before any
  // is copied, and each is measured again: the look-ups above, and a
  // buffer export itself, can run code that reshapes a row after it was
  // measured.
  RowViews views(das.size());
  for (Py_ssize_t i = 0; i < n; ++i) views.take(rows[static_cast<std::size_t>(i)].ptr());
  if (!views.all_of_bytes(len)) {
    views.release();
    return stack_copies(rows);
  }
  for (Py_ssize_t i = 0; i < n; ++i)
    std::memcpy(dst + i * len, views.data(static_cast<std::size_t>(i)), static_cast<std::size_t>(len));
  return out;
}

// Room in the block for the probe words of one queue, as long as every
// record of it is one of ours (at most 48 bytes each).
struct ProbeRoom {
  const void *queue;  // compared only, never read
  std::size_t off, cap;
};

struct Group {
  py::object ad;
  std::vector<py::object> das;
  std::size_t drive_off = 0;
  std::size_t env_off = 0, env_bytes = 0;  // env_bytes 0: nothing reserved
};

py::tuple assemble(py::handle self_h) {
  PyObject *self = self_h.ptr();
  const Names &n = N();
  FastSettings s;
  s.load();
  py::object ch_map = field(self, n.ch_map);
  py::object drive_q = field(self, n.drive_cmdq);
  py::object probe_q = field(self, n.probe_cmdq);
  py::object caches = field(self, n.envelop_cache);
  wc::Session session(self);

  // the channel map read once, and the block laid out
  std::vector<Group> groups;
  {
    py::object items = steal(PyObject_CallMethod(ch_map.ptr(), "items", nullptr));
    py::object it = steal(PyObject_GetIter(items.ptr()));
    while (PyObject *pair_raw = PyIter_Next(it.ptr())) {
      py::object pair = steal(pair_raw);
      Group g;
      g.ad = steal(PySequence_GetItem(pair.ptr(), 0));
      py::object das_o = items_of(steal(PySequence_GetItem(pair.ptr(), 1)).ptr());
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(das_o.ptr()); ++i)
        g.das.push_back(borrow(PyTuple_GET_ITEM(das_o.ptr(), i)));
      groups.push_back(std::move(g));
    }
    if (PyErr_Occurred()) throw_py();
  }
  Block block;
  std::vector<ProbeRoom> rooms;
  {
    std::size_t total = 0;
    for (auto &g : groups) {
      if (g.das.empty()) continue;
      g.drive_off = total;
      total += round64(g.das.size() * kDriveRowBytes);
      // Reserve room for the envelope images as they stand now; they are
      // looked up again (and checked) when copied.
      Py_ssize_t len = -1;
      bool ok = true;
      for (const auto &da : g.das) {
        PyObject *row = PyObject_GetItem(caches.ptr(), da.ptr());
        if (!row) {
          PyErr_Clear();
          ok = false;
          break;
        }
        const Py_ssize_t b = image_bytes(row);
        Py_DECREF(row);
        if (b < 0 || (len >= 0 && b != len)) {
          ok = false;
          break;
        }
        len = b;
      }
      if (ok && len > 0) {
        g.env_off = total;
        g.env_bytes = static_cast<std::size_t>(len) * g.das.size();
        total += round64(g.env_bytes);
      }
    }
    if (PyDict_CheckExact(probe_q.ptr())) {
      Py_ssize_t pos = 0;
      PyObject *key, *queue;
      while (PyDict_Next(probe_q.ptr(), &pos, &key, &queue)) {
        if (!PyList_CheckExact(queue)) continue;
        const std::size_t cap = static_cast<std::size_t>(PyList_GET_SIZE(queue)) * 48;
        rooms.push_back({queue, total, cap});
        total += round64(cap);
      }
    }
    if (total) block.allocate(total);
  }

  py::dict envs, drive, probe;
  py::object u32 = np_fn("uint32");
  for (auto &g : groups) {
    const Py_ssize_t rows = static_cast<Py_ssize_t>(g.das.size());
    py::object arr;
    if (rows == 0) {
      arr = np_fn("zeros")(py::make_tuple(rows, kDriveRowValues), py::arg("dtype") = u32);
    } else {
      arr = block.view(g.drive_off, rows, kDriveRowValues, u32.ptr());
      for (Py_ssize_t i = 0; i < rows; ++i) {
        const py::object &da = g.das[static_cast<std::size_t>(i)];
        py::object queue = item(drive_q.ptr(), da.ptr());
        std::uint8_t *row = block.data + g.drive_off + static_cast<std::size_t>(i) * kDriveRowBytes;
        bool seen;
        wc::DriveSlots slots = session.take_drive(queue.ptr(), seen);
        const std::size_t need = pack_queue(queue.ptr(), s, row, kDriveRowBytes, drive_fast, slots, seen);
        session.keep_drive(queue.ptr(), std::move(slots));
        if (need > kDriveRowBytes)
          raise(PyExc_ValueError, "the drive queue of channel " + str_of(da.ptr()) + " needs " +
                                      std::to_string(need / 4) + " values, a drive row holds " +
                                      std::to_string(kDriveRowValues));
        if (need % 4 != 0)
          raise(PyExc_ValueError, "the drive words of channel " + str_of(da.ptr()) + " are " +
                                      std::to_string(need) + " bytes, not whole 32-bit values");
        std::memset(row + need, 0, kDriveRowBytes - need);
      }
    }
    dict_set(drive.ptr(), g.ad.ptr(), arr.ptr());
    py::object stacked = stack_envelopes(g.das, caches.ptr(), block, g.env_off, g.env_bytes);
    dict_set(envs.ptr(), g.ad.ptr(), stacked.ptr());
  }

  py::object pitems = steal(PyObject_CallMethod(probe_q.ptr(), "items", nullptr));
  py::object pit = steal(PyObject_GetIter(pitems.ptr()));
  std::vector<std::uint8_t> buf;
  py::object i32 = np_fn("int32");
  while (PyObject *pair_raw = PyIter_Next(pit.ptr())) {
    py::object pair = steal(pair_raw);
    py::object ad = steal(PySequence_GetItem(pair.ptr(), 0));
    py::object queue = steal(PySequence_GetItem(pair.ptr(), 1));
    const Py_ssize_t count = PyObject_Length(queue.ptr());
    if (count < 0) throw_py();
    const ProbeRoom *room = nullptr;
    for (const auto &r : rooms)
      if (r.queue == queue.ptr()) room = &r;
    bool seen;
    wc::ProbeSlots slots = session.take_probe(queue.ptr(), seen);
    std::size_t need = 0;
    const std::uint8_t *words = nullptr;
    if (room && block.data) {
      need = pack_queue(queue.ptr(), s, block.data + room->off, room->cap, probe_fast, slots, seen);
      words = block.data + room->off;
    }
    if (!words || need > room->cap) {  // not in the block, or records with long byte forms
      buf.resize(std::max(static_cast<std::size_t>(count) * 48 + 64, need));
      need = pack_queue(queue.ptr(), s, buf.data(), buf.size(), probe_fast, slots, seen);
      if (need > buf.size()) {
        buf.resize(need);
        need = pack_queue(queue.ptr(), s, buf.data(), buf.size(), probe_fast, slots, seen);
      }
      words = nullptr;
    }
    session.keep_probe(queue.ptr(), std::move(slots));
    if (need % 4 != 0)
      raise(PyExc_ValueError, "the probe words of channel " + str_of(ad.ptr()) + " are " + std::to_string(need) +
                                  " bytes, not whole 32-bit values");
    py::object arr;
    if (words) {
      arr = block.view(room->off, py::make_tuple(static_cast<Py_ssize_t>(need / 4)), i32.ptr());
    } else {
      arr = np_fn("empty")(static_cast<Py_ssize_t>(need / 4), py::arg("dtype") = i32);
      if (need) {
        WritableView v(arr.ptr(), need);
        std::memcpy(v.data(), buf.data(), need);
      }
    }
    dict_set(probe.ptr(), ad.ptr(), arr.ptr());
  }
  if (PyErr_Occurred()) throw_py();
  session.commit();
  return py::make_tuple(envs, drive, probe);
}

template <class F, class... Extra>
void method(py::object cls, const char *name, F &&f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
}

}  // namespace

void create_assembler(py::module_ &m) {
  py::dict ns;
  ns["__module__"] = "velmora.compiler.cmdforge";
  ns["__qualname__"] = "Assembler";
  ns["__doc__"] = "Splits, links and packs the command lists of the DA channels of one channel map.";
  py::object type_ = borrow(reinterpret_cast<PyObject *>(&PyType_Type));
  py::object cls = type_("Assembler", py::make_tuple(borrow(st().gentag)), ns);
  using py::arg;
  // named apart from __init__, which pybind11 reserves for its own classes
  cls.attr("__init__") = py::cpp_function(&init, py::name("init"), py::is_method(cls), arg("ch_map") = py::none());
  method(cls, "probe_points", &probe_points, arg("probe_ch"));
  method(cls, "longest_points", &longest_points, arg("probe_ch"));
  method(cls, "probe_count", &probe_count, arg("probe_ch"));
  method(cls, "probe_list", &probe_list, arg("probe_ch"));
  method(cls, "trigger_count", &trigger_count, arg("probe_ch"));
  method(
      cls, "set_drive_delay",
      [](py::handle self, py::handle ch, py::handle delay) { set_delay(self.ptr(), N().da_delay, ch.ptr(), delay.ptr()); },
      arg("ch_id"), arg("delay"));
  method(
      cls, "set_probe_delay",
      [](py::handle self, py::handle ch, py::handle delay) { set_delay(self.ptr(), N().ad_delay, ch.ptr(), delay.ptr()); },
      arg("ch_id"), arg("delay"));
  method(cls, "set_chnl_cmdq", &set_chnl_cmdq, arg("ch_id"), arg("cmdq"));
  method(cls, "_clear_drive_cache", &clear_drive_cache, arg("drive_ch"));
  method(cls, "extract_envelop", &extract_envelop, arg("ch_id"), arg("cmdq"));
  py::object sm = borrow(reinterpret_cast<PyObject *>(&PyStaticMethod_Type));
  cls.attr("extract_frame") = sm(py::cpp_function(&extract_frame, py::name("extract_frame"), arg("cmdq")));
  method(cls, "divide_cmd", &divide_cmd, arg("ch_id"), arg("cmdq"));
  method(cls, "_link_wave", &link_wave, arg("drive_ch"), arg("cmdq"));
  method(cls, "_link_jump", &link_jump, arg("drive_queue"), arg("probe_queue"), arg("drive_symbol"),
         arg("probe_symbol"));
  method(cls, "_optimize_probe_q", &optimize_probe_q, arg("queue"));
  method(cls, "_optimize_drive_q", &optimize_drive_q, arg("queue"), arg("symbol"));
  method(cls, "assemble", &assemble);
  st().assembler = cls.inc_ref().ptr();
  m.attr("Assembler") = cls;
}

}  // namespace velmora::cf
