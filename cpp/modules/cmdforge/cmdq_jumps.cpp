// Jump linking (_link_jump): every jump of a queue gets the position of its
// target in that queue's symbol map.
#include "cmdq.h"

namespace velmora::bind::cmdforge {

void link_queue(PyObject *queue, PyObject *symbol) {
  const Names &n = N();
  py::object items = rt::snapshot(queue);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), i);
    if (!rt::optional_attr(rec, n.ins_idx)) continue;
    py::object t = rt::optional_attr(rec, n.target);
    if (!t) continue;
    py::object pos = item(symbol, t.ptr());
    rt::set_attr(rec, n.ins_idx, pos.ptr());
  }
}

py::tuple link_jump(py::handle, py::handle drive_queue, py::handle probe_queue, py::handle drive_symbol,
                    py::handle probe_symbol) {
  rt::require_exact(drive_queue, &PyList_Type, "drive_queue", "list");
  link_queue(drive_queue.ptr(), drive_symbol.ptr());
  link_queue(probe_queue.ptr(), probe_symbol.ptr());
  return py::make_tuple(drive_queue, probe_queue);
}

}  // namespace velmora::bind::cmdforge
