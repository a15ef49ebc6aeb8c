// Shared declarations of velmora.orvix._translate: the unfolding and the
// program generation that both translators use.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/translate/unfold.h"

namespace velmora::bind::translate {

namespace py = pybind11;

// Interned attribute names.
struct Keys {
  PyObject *tag, *line, *ir_sub, *wait_time, *index_map, *instr_target_map, *kernel, *envelope, *envelop_slice,
      *wave, *freq_list, *name, *waveform, *offset, *size, *tobytes, *get_longest_len, *get_envelope,
      *get_waveform, *get_freqlist, *get_demodulation, *gen_program, *get_arb, *ddr_play_bwidth;
};
const Keys &keys();

// What the unfolding needs to know of one object.
velmora::translate::ItemInfo item_info(PyObject *o);

// unfold_ir on any sequence: the flat sequence, as a new list.
py::list unfold(PyObject *ir_list);

// The program text of a sequence (gen_program's work, `self` the translator
// through which get_longest_len is called).
py::object gen_program(PyObject *self, PyObject *ir_list, PyObject *kernel);

// The text a judgement rotation setting gives the assembler: its parts
// written as whole numbers (refused, naming the kernel line, when they are
// not). `item` is an IRProt and `text` its own text; true when `out` holds
// the text to use instead.
bool rotation_text(PyObject *item, std::string_view text, std::string &out);

// Refuses, in the kernel's report at the line of `item`, a line `text`
// with an operand the assembler would refuse (a value outside its field).
void check_operands(PyObject *item, std::string_view text, PyObject *kernel);

// Whether `method` (looked up on a translator) is the module's own
// get_longest_len.
bool is_own_longest_len(PyObject *method);

// Module parts.
void bind_unfold(py::module_ &m);
void bind_translators(py::module_ &m);

}  // namespace velmora::bind::translate
