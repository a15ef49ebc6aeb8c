// Envelope definitions taken out of a channel's list and laid out in its
// envelope memory (the layout itself is EnvStage, envelope.cpp); every other
// record goes on as the assembler's own shallow copy.
#include "cmdq.h"
#include "described.h"

namespace velmora::bind::cmdforge {

void walk_envelopes(PyObject *cmdq, std::vector<py::object> &envelopes, py::list &remaining) {
  py::object items = rt::snapshot(cmdq);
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
      envelopes.push_back(py::reinterpret_borrow<py::object>(rec));
    } else {
      py::object c = shallow_copy(rec);
      list_append(remaining.ptr(), c.ptr());
    }
  }
}

py::tuple extract_envelop(py::handle self, py::handle ch_id, py::handle cmdq) {
  rt::require_exact(cmdq, &PyList_Type, "cmdq", "list");
  py::object caches = rt::attr(self.ptr(), N().envelop_cache);
  py::object memory = item(caches.ptr(), ch_id.ptr());
  std::vector<py::object> envelopes;
  py::list remaining;
  walk_envelopes(cmdq.ptr(), envelopes, remaining);
  EnvStage es;
  es.stage(memory.ptr(), envelopes);
  es.commit();
  return py::make_tuple(es.symbol, remaining);
}

py::tuple extract_envelop_described(py::handle self, py::handle ch_id, py::handle cmdq) {
  py::tuple out = extract_envelop(self, ch_id, cmdq);
  // the copies are described as made, for the first assemble() of a queue made of them
  describe_queue(self.ptr(), PyTuple_GET_ITEM(out.ptr(), 1), true);
  return out;
}

}  // namespace velmora::bind::cmdforge
