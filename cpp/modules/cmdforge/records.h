// The command records' operations shared by the files that make the record
// classes (records_classes.cpp), read them through the Python protocol
// (records_slots.cpp) and make or copy them (records_make.cpp).
#pragma once

#include "frame_words.h"
#include "module_state.h"
#include "numbers.h"
#include "records_fast.h"
#include "records_make.h"
#include "settings_access.h"
#include "slot_words.h"
#include "texts.h"

namespace velmora::bind::cmdforge {

// The slot list of a record of kind k (or of a subclass) through its attributes.
py::list pack_cmd_generic(Kind k, PyObject *self);
py::list probe_pack_cmd_generic(Kind k, PyObject *self);
// The capture window's words and its length (in words) through its attributes.
py::bytes capture_bytes_generic(PyObject *self);
py::object capture_len(PyObject *self);
// The overhead in seconds of a play record through its attributes.
py::object overhead_generic(Kind k, PyObject *self);
// What a record's __post_init__ sets: its tables and checked fields.
void post_init(Kind k, PyObject *self);

}  // namespace velmora::bind::cmdforge
