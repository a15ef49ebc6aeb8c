// The probe delay merge (_optimize_probe_q): every run of consecutive probe
// delays becomes one delay holding the run's sum; and the drive queue pass
// (_optimize_drive_q), which hands its queue back as it is. The delays'
// values are read first (core/cmdforge/probe_merge.h plans the merged
// queue), then the new delays are made and the map entered in queue order.
#include "cmdq.h"
#include "core/cmdforge/probe_merge.h"

namespace velmora::bind::cmdforge {

namespace {

// entries: (record, delay value or null) in queue order; each delay's value
// in seconds, read in queue order.
std::vector<core::ProbeItem> describe(const std::vector<std::pair<PyObject *, PyObject *>> &entries) {
  std::vector<core::ProbeItem> items;
  items.reserve(entries.size());
  for (const auto &e : entries) {
    if (e.second)
      items.push_back({true, float_of(e.second)});
    else
      items.push_back({false, 0.0});
  }
  return items;
}

// The merged queue and its map: a new delay (fresh tag) for each merged run,
// the kept records themselves.
Merged apply(PyObject *self, const std::vector<std::pair<PyObject *, PyObject *>> &entries,
             const std::vector<core::MergedItem> &plan) {
  Merged m;
  long long pos = 0;
  for (const auto &p : plan) {
    py::object rec;
    if (p.is_delay) {
      py::object tag = tag_for(self);
      py::object d = steal(PyFloat_FromDouble(p.delay));
      rec = new_record(K_PTRIGDELAY, {{N().tag, tag.ptr()}, {N().delay, d.ptr()}});
    } else {
      rec = py::reinterpret_borrow<py::object>(entries[p.index].first);
    }
    list_append(m.queue.ptr(), rec.ptr());
    py::object tag = rt::attr(rec.ptr(), N().tag);
    py::object po = pyint(pos++);
    dict_set(m.symbol.ptr(), tag.ptr(), po.ptr());
  }
  return m;
}

Merged merge_entries(PyObject *self, const std::vector<std::pair<PyObject *, PyObject *>> &entries) {
  return apply(self, entries, core::merge_probe_delays(describe(entries)));
}

}  // namespace

Merged merge_split(PyObject *self, const Split &s) {
  std::vector<std::pair<PyObject *, PyObject *>> entries;
  entries.reserve(s.probe.size());
  for (const auto &e : s.probe) entries.emplace_back(e.rec.ptr(), e.delay ? e.delay.ptr() : nullptr);
  return merge_entries(self, entries);
}

Merged merge_queue(PyObject *self, PyObject *queue) {
  py::object items = rt::snapshot(queue);
  std::vector<py::object> delays;  // keeps the delay values alive
  std::vector<std::pair<PyObject *, PyObject *>> entries;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    if (is_instance(rec, K_PTRIGDELAY)) {
      delays.push_back(rt::attr(rec, N().delay));
      entries.emplace_back(rec, delays.back().ptr());
    } else {
      entries.emplace_back(rec, nullptr);
    }
  }
  return merge_entries(self, entries);
}

py::tuple optimize_probe_q(py::handle self, py::handle queue) {
  Merged m = merge_queue(self.ptr(), queue.ptr());
  return py::make_tuple(m.queue, m.symbol);
}

py::tuple optimize_drive_q(py::handle, py::handle queue, py::handle symbol) { return py::make_tuple(queue, symbol); }

}  // namespace velmora::bind::cmdforge
