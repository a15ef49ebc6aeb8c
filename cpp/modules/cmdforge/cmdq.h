// The command-queue Assembler: what its files share.
//
//   cmdq_class.cpp      the Python class and its methods' signatures
//   cmdq_dispatch.cpp   calls of the Assembler's named operations through the object
//   cmdq_channels.cpp   channel map, fields, delays, tallies, frame numbering
//   cmdq_envelopes.cpp  envelope definitions taken out of a list and laid out
//   cmdq_intake.cpp     set_chnl_cmdq: the steps of one channel's intake, all or nothing
//   cmdq_divide.cpp     divide_cmd: split, queue passes and linking of one list
//   cmdq_split.cpp      the drive/probe timeline split (_link_wave)
//   cmdq_merge.cpp      the probe delay merge (_optimize_probe_q) and the drive pass
//   cmdq_jumps.cpp      jump linking (_link_jump)
//   cmdq_assemble.cpp   assemble(): queues packed into the output arrays
//   cmdq_captures.cpp   the capture queries
#pragma once

#include <utility>
#include <vector>

#include "envelope.h"
#include "frame_words.h"
#include "module_state.h"
#include "numbers.h"
#include "records_fast.h"
#include "records_make.h"
#include "settings_access.h"
#include "slot_words.h"
#include "texts.h"

namespace velmora::bind::cmdforge {

// ---- small helpers on Python objects (raising on failure) ----
inline const Names &N() { return st().n; }
inline py::object item(PyObject *mapping, PyObject *key) { return steal(PyObject_GetItem(mapping, key)); }
inline void set_item(PyObject *mapping, PyObject *key, PyObject *value) {
  if (PyObject_SetItem(mapping, key, value) < 0) throw py::error_already_set();
}
inline void dict_set(PyObject *d, PyObject *key, PyObject *value) {
  if (PyDict_SetItem(d, key, value) < 0) throw py::error_already_set();
}
inline void list_append(PyObject *l, PyObject *v) {
  if (PyList_Append(l, v) < 0) throw py::error_already_set();
}

// The n items of an operation's result, as `a, b = result` takes them.
py::object unpack(PyObject *result, Py_ssize_t n);

// ---- the named operations, called through the object ----
enum Op : int {
  OP_CLEAR_DRIVE_CACHE,
  OP_EXTRACT_ENVELOP,
  OP_EXTRACT_FRAME,
  OP_DIVIDE_CMD,
  OP_LINK_WAVE,
  OP_OPTIMIZE_PROBE_Q,
  OP_OPTIMIZE_DRIVE_Q,
  OP_LINK_JUMP,
  OP_GENERATE_TAG,
  OP_COUNT
};

// Remember the class's own member under op's name (at module load; `member` is a
// strong reference the table keeps).
void register_own_op(Op op, PyObject *name, PyObject *member);
// True when `self.<op>` is the Assembler's own member: its class finds the
// built-in one, attribute access is the standard one and the instance does
// not shadow it. Looked at afresh every time (user code may change the
// class between two steps).
bool own_op(PyObject *self, Op op);
// self.<op>(args...), through the Python protocol.
py::object call_op(PyObject *self, Op op, std::initializer_list<PyObject *> args);
// A fresh tag for a record the assembler makes: self.generate_tag.
py::object tag_for(PyObject *self);

// ---- channel map and state ----
void init(py::handle self, py::object ch_map);
void set_delay(PyObject *self, PyObject *name, PyObject *ch, PyObject *delay);
void clear_drive_cache(py::handle self, py::handle drive_ch);
py::dict number_frames(PyObject *cmdq);
py::dict extract_frame(py::handle cmdq);

// ---- envelopes ----
// Envelope definitions (kept) and shallow copies of every other record.
void walk_envelopes(PyObject *cmdq, std::vector<py::object> &envelopes, py::list &remaining);
py::tuple extract_envelop(py::handle self, py::handle ch_id, py::handle cmdq);
// extract_envelop as the Python method: the copies it returns are also
// described for a first assemble() (described.h).
py::tuple extract_envelop_described(py::handle self, py::handle ch_id, py::handle cmdq);

// ---- drive / probe split ----
struct ProbeEntry {
  py::object rec;    // the probe record (null for a delay not made into a record)
  py::object delay;  // for delays: the delay value (number or box)
};

struct Split {
  PyObject *self = nullptr;  // the Assembler (tags come from it)
  bool materialise = false;  // make every probe delay a record, as _link_wave returns them
  py::list drive;
  py::dict dsym;
  std::vector<ProbeEntry> probe;
  py::dict psym;      // filled only when materialising
  py::object counts;  // capture tallies, appended to
  py::object points;
};

// Split one channel's list (after envelope extraction) as _link_wave does,
// reading the Assembler's tables for that channel.
void split_channel(Split &s, PyObject *drive_ch, PyObject *cmdq);
// The probe records of a split that was not materialised, with a record
// (and a fresh tag) for every delay, and their symbol map.
void materialise(Split &s);
py::list probe_records(const Split &s);
py::tuple link_wave(py::handle self, py::handle drive_ch, py::handle cmdq);

// ---- probe delay merge ----
struct Merged {
  py::list queue;
  py::dict symbol;
};
Merged merge_split(PyObject *self, const Split &s);
Merged merge_queue(PyObject *self, PyObject *queue);
py::tuple optimize_probe_q(py::handle self, py::handle queue);
py::tuple optimize_drive_q(py::handle self, py::handle queue, py::handle symbol);

// ---- jump linking ----
void link_queue(PyObject *queue, PyObject *symbol);
py::tuple link_jump(py::handle self, py::handle drive_queue, py::handle probe_queue, py::handle drive_symbol,
                    py::handle probe_symbol);

// ---- divide and intake ----
py::tuple divide_cmd(py::handle self, py::handle ch_id, py::handle cmdq);
void set_chnl_cmdq(py::handle self, py::handle ch_id, py::handle cmdq);

// ---- packing and capture queries ----
py::tuple assemble(py::handle self);
py::object probe_points(py::handle self, py::handle ch);
py::object longest_points(py::handle self, py::handle ch);
py::object probe_count(py::handle self, py::handle ch);
py::list probe_list(py::handle self, py::handle ch);
py::object trigger_count(py::handle self, py::handle ch);

// The Assembler class, added to the module.
void create_assembler(py::module_ &m);

}  // namespace velmora::bind::cmdforge
