// Data tables of the translators (see data.cpp).
#pragma once

#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"

#include <vector>

namespace velmora::bind::translate {

// The parts over the definitions found (in order), shared by the list and
// the program: the envelope sample table (each definition gets its slice),
// the field of the last one found (or []), the waveform names in layout
// order (each definition gets its byte offset).
py::object envelope_samples(const std::vector<py::object> &envelopes);
py::object last_field(const std::vector<py::object> &found, PyObject *field);
py::object waveform_names(const std::vector<py::object> &waveforms, PyObject *b_width);

// (samples of the envelope definitions as 64-bit floats, converted by value,
// the other items); each definition gets its envelop_slice in the table, one
// float per sample.
py::tuple envelope_table(PyObject *ir_list);
// (the field of the last item of `kind`, or [], the other items).
py::tuple take_out(PyObject *ir_list, rt::Kind kind, PyObject *field);
// (names of the waveform definitions in layout order, the other items); each
// definition gets its byte offset in waveform memory.
py::tuple waveform_layout(PyObject *ir_list, PyObject *b_width);

}  // namespace velmora::bind::translate
