// set_chnl_cmdq: the intake of one DA channel's list, in the steps of the
// Assembler's own operations (_clear_drive_cache, extract_envelop,
// extract_frame, divide_cmd), each called through the object.
//
// All or nothing: everything the intake can change (the entries of the
// channel and of its AD channel in the Assembler's tables, the channel's
// envelope memory and the places recorded on the list's envelope
// definitions) is noted before the first step and put back when any step,
// or any write of a result, fails.
#include <cstring>

#include "cmdq.h"
#include "described.h"
#include "kept_words.h"
#include "runtime/py/attr_lookup.h"

namespace velmora::bind::cmdforge {

namespace {

class IntakeUndo {
 public:
  IntakeUndo(PyObject *self, PyObject *ch, PyObject *ad, PyObject *cmdq) {
    const Names &n = N();
    const std::pair<PyObject *, PyObject *> entries[] = {
        {n.capture_count, ad}, {n.capture_points, ad}, {n.raw_cmdq, ch},   {n.envelop_symbol, ch},
        {n.frame_symbol, ch},  {n.drive_cmdq, ch},     {n.probe_cmdq, ad}, {n.drive_symbol, ch},
        {n.probe_symbol, ad}};
    for (const auto &[name, key] : entries) note_entry(self, name, key);
    note_memory(self, ch);
    note_slices(cmdq);
  }

  // Puts back what changed; runs while the failure is on its way out, so it
  // raises nothing itself.
  void restore() noexcept {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) restore_entry(*it);
    restore_memory();
    for (auto &sl : slices_) restore_slice(sl);
    PyErr_Clear();
  }

 private:
  struct Entry {
    py::object table, key, old;  // old null: the key was missing
  };
  struct Slice {
    py::object rec, old;  // old null: no slice recorded
  };

  void note_entry(PyObject *self, PyObject *name, PyObject *key) {
    PyObject *table = PyObject_GetAttr(self, name);
    if (!table) {
      PyErr_Clear();  // the step that needs it fails in its own words
      return;
    }
    Entry e{steal(table), py::reinterpret_borrow<py::object>(key), py::object()};
    PyObject *old = PyObject_GetItem(table, key);
    if (old) {
      e.old = steal(old);
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
      PyErr_Clear();
    } else {
      PyErr_Clear();  // a table that cannot be read cannot be put back either
      return;
    }
    entries_.push_back(std::move(e));
  }

  void note_memory(PyObject *self, PyObject *ch) {
    PyObject *caches = PyObject_GetAttr(self, N().envelop_cache);
    PyObject *mem = caches ? PyObject_GetItem(caches, ch) : nullptr;
    Py_XDECREF(caches);
    if (!mem) {
      PyErr_Clear();
      return;
    }
    memory_ = steal(mem);
    Py_buffer v;
    if (PyObject_GetBuffer(mem, &v, PyBUF_C_CONTIGUOUS) < 0) {
      PyErr_Clear();
      memory_ = py::object();
      return;
    }
    const auto *b = static_cast<const std::uint8_t *>(v.buf);
    saved_.assign(b, b + v.len);
    PyBuffer_Release(&v);
  }

  void note_slices(PyObject *cmdq) {
    if (!PyList_CheckExact(cmdq)) return;  // refused by extract_envelop
    py::object items = rt::snapshot(cmdq);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
      PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
      if (!is_instance(rec, K_ENVELOP)) continue;
      slices_.push_back({py::reinterpret_borrow<py::object>(rec), rt::optional_attr(rec, N().envelop_slice)});
    }
  }

  static void restore_entry(const Entry &e) {
    PyObject *now = PyObject_GetItem(e.table.ptr(), e.key.ptr());
    if (!now) PyErr_Clear();
    Py_XDECREF(now);  // only its identity is compared
    if (now == e.old.ptr() && now) return;
    if (!now && !e.old) return;
    const int r = e.old ? PyObject_SetItem(e.table.ptr(), e.key.ptr(), e.old.ptr())
                        : PyObject_DelItem(e.table.ptr(), e.key.ptr());
    if (r < 0) PyErr_Clear();
  }

  void restore_memory() {
    if (!memory_) return;
    Py_buffer v;
    if (PyObject_GetBuffer(memory_.ptr(), &v, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) {
      PyErr_Clear();
      return;
    }
    // an image reshaped meanwhile is left as it is
    if (static_cast<std::size_t>(v.len) == saved_.size()) std::memcpy(v.buf, saved_.data(), saved_.size());
    PyBuffer_Release(&v);
  }

  static void restore_slice(const Slice &s) {
    PyObject *now = nullptr;
    if (rt::lookup_attr(s.rec.ptr(), N().envelop_slice, &now) < 0) PyErr_Clear();
    Py_XDECREF(now);  // only its identity is compared
    if (now == s.old.ptr()) return;
    if (PyObject_SetAttr(s.rec.ptr(), N().envelop_slice, s.old.ptr()) < 0) PyErr_Clear();
  }

  std::vector<Entry> entries_;
  py::object memory_;
  std::vector<std::uint8_t> saved_;
  std::vector<Slice> slices_;
};

// table[key], or null when the table has no such key (other errors raise).
py::object entry_or_null(PyObject *table, PyObject *key) {
  PyObject *v = PyObject_GetItem(table, key);
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  }
  return py::reinterpret_steal<py::object>(v);
}

py::object first(const py::object &t) { return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(t.ptr(), 0)); }
py::object second(const py::object &t) { return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(t.ptr(), 1)); }

void intake_steps(PyObject *self, PyObject *ch, PyObject *ad, PyObject *cmdq) {
  const Names &n = N();
  // empty the AD channel's capture tallies
  if (own_op(self, OP_CLEAR_DRIVE_CACHE))
    clear_drive_cache(self, ch);
  else
    call_op(self, OP_CLEAR_DRIVE_CACHE, {ch});
  set_item(rt::attr(self, n.raw_cmdq).ptr(), ch, cmdq);
  // envelopes laid out; copies of every other record go on
  py::object env = own_op(self, OP_EXTRACT_ENVELOP)
                       ? py::object(extract_envelop(self, ch, cmdq))
                       : unpack(call_op(self, OP_EXTRACT_ENVELOP, {ch, cmdq}).ptr(), 2);
  py::object remaining = second(env);
  set_item(rt::attr(self, n.envelop_symbol).ptr(), ch, first(env).ptr());
  py::object frames = own_op(self, OP_EXTRACT_FRAME) ? py::object(extract_frame(remaining))
                                                     : call_op(self, OP_EXTRACT_FRAME, {remaining.ptr()});
  set_item(rt::attr(self, n.frame_symbol).ptr(), ch, frames.ptr());
  py::object queues = own_op(self, OP_DIVIDE_CMD) ? py::object(divide_cmd(self, ch, remaining))
                                                  : unpack(call_op(self, OP_DIVIDE_CMD, {ch, remaining.ptr()}).ptr(), 4);
  py::object drive_table = rt::attr(self, n.drive_cmdq), probe_table = rt::attr(self, n.probe_cmdq);
  // the queues replaced, whose kept words go with them
  py::object old_drive = entry_or_null(drive_table.ptr(), ch), old_probe = entry_or_null(probe_table.ptr(), ad);
  set_item(drive_table.ptr(), ch, PyTuple_GET_ITEM(queues.ptr(), 0));
  set_item(probe_table.ptr(), ad, PyTuple_GET_ITEM(queues.ptr(), 1));
  set_item(rt::attr(self, n.drive_symbol).ptr(), ch, PyTuple_GET_ITEM(queues.ptr(), 2));
  set_item(rt::attr(self, n.probe_symbol).ptr(), ad, PyTuple_GET_ITEM(queues.ptr(), 3));
  // the queues described as made, for the first assemble(); their records
  // are all made by this intake while every step that makes or hands them
  // over is the package's own
  bool own_records = true;
  for (Op op : {OP_EXTRACT_ENVELOP, OP_DIVIDE_CMD, OP_LINK_WAVE, OP_OPTIMIZE_PROBE_Q, OP_OPTIMIZE_DRIVE_Q, OP_LINK_JUMP})
    own_records = own_records && own_op(self, op);
  describe_queue(self, PyTuple_GET_ITEM(queues.ptr(), 0), false, own_records);
  describe_queue(self, PyTuple_GET_ITEM(queues.ptr(), 1), true, own_records);
  // dropped now rather than by the next assemble() (the probe queue of an AD
  // channel is replaced by the intake of each of its DA channels)
  for (const py::object &old : {old_drive, old_probe})
    if (old && old.ptr() != PyTuple_GET_ITEM(queues.ptr(), 0) && old.ptr() != PyTuple_GET_ITEM(queues.ptr(), 1))
      forget_described(self, old.ptr());
}

}  // namespace

void set_chnl_cmdq(py::handle self_h, py::handle ch_h, py::handle cmdq_h) {
  PyObject *self = self_h.ptr();
  py::object ch = py::reinterpret_borrow<py::object>(ch_h.ptr()), cmdq = py::reinterpret_borrow<py::object>(cmdq_h.ptr());
  py::object d2p = rt::attr(self, N().drive2probe);
  const int known = PySequence_Contains(d2p.ptr(), ch.ptr());
  if (known < 0) throw py::error_already_set();
  if (!known) raise_assembly("OUT channel " + str_of(ch.ptr()) + " does not exist");
  py::object ad = item(d2p.ptr(), ch.ptr());
  IntakeUndo undo(self, ch.ptr(), ad.ptr(), cmdq.ptr());
  try {
    intake_steps(self, ch.ptr(), ad.ptr(), cmdq.ptr());
  } catch (...) {
    undo.restore();
    throw;
  }
}

}  // namespace velmora::bind::cmdforge
