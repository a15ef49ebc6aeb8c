// divide_cmd: one channel's list split into its drive and probe queues
// (_link_wave), the queue passes (_optimize_drive_q, _optimize_probe_q) and
// the jump linking (_link_jump), each called through the object. When none
// of them is overridden, the split hands its probe delays to the merge
// without making a record of each (nor drawing a tag for it, while the tag
// source is the Assembler's own).
#include "cmdq.h"

namespace velmora::bind::cmdforge {

namespace {

bool passes_own(PyObject *self) {
  return own_op(self, OP_OPTIMIZE_DRIVE_Q) && own_op(self, OP_OPTIMIZE_PROBE_Q) && own_op(self, OP_LINK_JUMP) &&
         own_op(self, OP_GENERATE_TAG);
}

// Steps 2 to 4 through the object, from the four results of the split.
py::tuple passes_through_object(PyObject *self, py::object drive, py::object probe, py::object dsym) {
  py::object d = unpack(call_op(self, OP_OPTIMIZE_DRIVE_Q, {drive.ptr(), dsym.ptr()}).ptr(), 2);
  drive = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(d.ptr(), 0));
  dsym = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(d.ptr(), 1));
  py::object p = unpack(call_op(self, OP_OPTIMIZE_PROBE_Q, {probe.ptr()}).ptr(), 2);
  probe = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 0));
  py::object psym = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p.ptr(), 1));
  py::object l = unpack(call_op(self, OP_LINK_JUMP, {drive.ptr(), probe.ptr(), dsym.ptr(), psym.ptr()}).ptr(), 2);
  return py::make_tuple(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(l.ptr(), 0)), py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(l.ptr(), 1)), dsym, psym);
}

}  // namespace

py::tuple divide_cmd(py::handle self_h, py::handle ch_id, py::handle cmdq) {
  PyObject *self = self_h.ptr();
  if (own_op(self, OP_LINK_WAVE) && passes_own(self)) {
    Split s;
    s.self = self;
    split_channel(s, ch_id.ptr(), cmdq.ptr());
    // the split may have run user code that changed the class: look again
    if (passes_own(self)) {
      Merged m = merge_split(self, s);
      if (own_op(self, OP_LINK_JUMP)) {
        link_queue(s.drive.ptr(), s.dsym.ptr());
        link_queue(m.queue.ptr(), m.symbol.ptr());
        return py::make_tuple(s.drive, m.queue, s.dsym, m.symbol);
      }
      py::object l = unpack(
          call_op(self, OP_LINK_JUMP, {s.drive.ptr(), m.queue.ptr(), s.dsym.ptr(), m.symbol.ptr()}).ptr(), 2);
      return py::make_tuple(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(l.ptr(), 0)), py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(l.ptr(), 1)), s.dsym,
                            m.symbol);
    }
    materialise(s);
    return passes_through_object(self, s.drive, probe_records(s), s.dsym);
  }
  py::object r = unpack(call_op(self, OP_LINK_WAVE, {ch_id.ptr(), cmdq.ptr()}).ptr(), 4);
  return passes_through_object(self, py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(r.ptr(), 0)), py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(r.ptr(), 1)),
                               py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(r.ptr(), 2)));
}

}  // namespace velmora::bind::cmdforge
