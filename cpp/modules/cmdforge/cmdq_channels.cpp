// The Assembler's channel map and fields, its delay settings, the reset of
// an AD channel's capture tallies and the numbering of frames.
#include "cmdq.h"

namespace velmora::bind::cmdforge {

namespace {

// Builds the per-channel state that the rest of the Assembler works on, and holds the small
// operations that change it. The constructor reads the channel map once and derives tables keyed
// by AD or by DA channel, among them the map from each DA channel back to its AD channel. Delay
// changes go into a box held by a table, while a capture reset swaps in new lists through that
// DA-to-AD map. Frame numbering uses none of these tables and needs only a list of records.
py::object new_qnumber() { return steal(PyObject_CallNoArgs(st().qnumber)); }

// Both bounds are inclusive, so each AD channel gets six DA channels. The dict and lists are new
// on every call, so assemblers built without a map do not share one.
py::object default_map() {
  py::dict m;
  py::list a, b;
  for (int i = 3; i <= 8; ++i) a.append(i);
  for (int i = 11; i <= 16; ++i) b.append(i);
  m[py::int_(1)] = a;
  m[py::int_(2)] = b;
  return m;
}

}  // namespace

void init(py::handle self_h, py::object ch_map) {
  PyObject *self = self_h.ptr();
  const Names &n = N();
  if (ch_map.is_none()) ch_map = default_map();
  // The caller's object itself is stored. Changing it later does not alter the tables, which are
  // built once from the groups read below.
  rt::set_attr(self, n.ch_map, ch_map.ptr());
  // the map read once: AD channels in order, each with its DA list
  std::vector<std::pair<py::object, std::vector<py::object>>> groups;
  {
    py::object items = steal(PyObject_CallMethod(ch_map.ptr(), "items", nullptr));
    py::object it = steal(PyObject_GetIter(items.ptr()));
    // PyIter_Next returns null both at the end and on an error, so the error check after the loop
    // tells them apart. The same holds for the inner loop.
    while (PyObject *pair = PyIter_Next(it.ptr())) {
      py::object p = steal(pair);
      py::object ad = steal(PySequence_GetItem(p.ptr(), 0));
      py::object das = steal(PySequence_GetItem(p.ptr(), 1));
      py::object das_it = steal(PyObject_GetIter(das.ptr()));
      std::vector<py::object> list;
      while (PyObject *da = PyIter_Next(das_it.ptr())) list.push_back(steal(da));
      if (PyErr_Occurred()) throw py::error_already_set();
      groups.emplace_back(ad, std::move(list));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  // The maker runs once per channel, so no two channels share a list, dict or delay box.
  auto per_ad = [&](auto make) {
    py::dict d;
    for (auto &g : groups) {
      py::object v = make(g.first);
      dict_set(d.ptr(), g.first.ptr(), v.ptr());
    }
    return d;
  };
  // A DA channel listed under two AD channels gets one entry and the later group wins: {1: [3], 2:
  // [3]} maps DA 3 to AD 2.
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
  py::dict drive2probe = per_da([](py::handle, py::handle ad) { return py::reinterpret_borrow<py::object>(ad.ptr()); });
  py::dict raw_cmdq = per_da([](py::handle, py::handle) -> py::object { return py::list(); });
  py::dict probe_cmdq = per_ad(empty_list);
  py::dict drive_cmdq = per_da([](py::handle, py::handle) -> py::object { return py::list(); });
  py::dict envelop_cache = per_da([](py::handle, py::handle) -> py::object {
    py::object cache = cfg(N().envelope_cache);
    py::object two = pyint(2);
    // Floor division keeps the element count an integer and drops an odd remainder: a setting of 7
    // gives 3 int16 elements.
    py::object count = steal(PyNumber_FloorDivide(cache.ptr(), two.ptr()));
    py::object zeros = rt::attr(st().np, py::str("zeros").ptr());
    return zeros(count, py::arg("dtype") = py::reinterpret_borrow<py::object>(st().np_int16));
  });
  py::dict frame_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict envelop_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict drive_symbol = per_da([](py::handle, py::handle) -> py::object { return py::dict(); });
  py::dict probe_symbol = per_ad(empty_dict);
  // The tables are attached only after all of them have been built, so a failure while building
  // leaves none of them on the object.
  rt::set_attr(self, n.ad_delay, ad_delay.ptr());
  rt::set_attr(self, n.da_delay, da_delay.ptr());
  rt::set_attr(self, n.capture_count, capture_count.ptr());
  rt::set_attr(self, n.capture_points, capture_points.ptr());
  rt::set_attr(self, n.drive2probe, drive2probe.ptr());
  rt::set_attr(self, n.raw_cmdq, raw_cmdq.ptr());
  rt::set_attr(self, n.probe_cmdq, probe_cmdq.ptr());
  rt::set_attr(self, n.drive_cmdq, drive_cmdq.ptr());
  rt::set_attr(self, n.envelop_cache, envelop_cache.ptr());
  rt::set_attr(self, n.frame_symbol, frame_symbol.ptr());
  rt::set_attr(self, n.envelop_symbol, envelop_symbol.ptr());
  rt::set_attr(self, n.drive_symbol, drive_symbol.ptr());
  rt::set_attr(self, n.probe_symbol, probe_symbol.ptr());
}

// Only the value inside the existing box changes, so code already holding the box sees the new
// delay. The table itself gains no entry.
void set_delay(PyObject *self, PyObject *name, PyObject *ch, PyObject *delay) {
  py::object boxes = rt::attr(self, name);
  py::object box = item(boxes.ptr(), ch);
  rt::set_attr(box.ptr(), N().value, delay);
}

void clear_drive_cache(py::handle self, py::handle drive_ch) {
  py::object d2p = rt::attr(self.ptr(), N().drive2probe);
  py::object ad = item(d2p.ptr(), drive_ch.ptr());
  py::object cc = rt::attr(self.ptr(), N().capture_count);
  py::object cp = rt::attr(self.ptr(), N().capture_points);
  py::list a, b;
  // New lists are stored instead of emptying the old ones in place. The undo of set_chnl_cmdq
  // keeps references to the old lists, and could not bring back contents cleared in place. The
  // tallies belong to the AD channel, so this also drops what other DA channels of the group left
  // there.
  set_item(cc.ptr(), ad.ptr(), a.ptr());
  set_item(cp.ptr(), ad.ptr(), b.ptr());
}

// Frames numbered in list order; the map from frame tag to frame record.
py::dict number_frames(PyObject *cmdq) {
  py::dict symbol;
  py::object items = rt::snapshot(cmdq);
  long long n = 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    if (!is_instance(rec, K_FRAME)) continue;
    // The counter moves only for frames: frame, delay, frame gives indices 0 and 1, not 0 and 2.
    py::object idx = pyint(n++);
    // The index is written on the record passed in, not on a copy. The intake hands over the list
    // that extract_envelop returned, whose own version holds copies, so the caller's frames stay
    // unchanged there.
    rt::set_attr(rec, N().frame_idx, idx.ptr());
    py::object tag = rt::attr(rec, N().tag);
    // With a repeated tag the map keeps the later frame, while both frames keep their own index.
    dict_set(symbol.ptr(), tag.ptr(), rec);
  }
  return symbol;
}

py::dict extract_frame(py::handle cmdq) {
  // An exact list is required, so a list subclass is refused too.
  rt::require_exact(cmdq, &PyList_Type, "cmdq", "list");
  return number_frames(cmdq.ptr());
}

}  // namespace velmora::bind::cmdforge
