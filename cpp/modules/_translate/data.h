// Data tables of the translators (see data.cpp).
#pragma once

#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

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
