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

// A whole number of cycles read from a delay's wait_time (a filler count).
std::int64_t filler_cycles(py::handle wait_time);

// unfold_ir on any sequence: the flat sequence, as a new list.
py::list unfold(PyObject *ir_list);

// The program text of a sequence (gen_program's work, `self` the translator
// through which get_longest_len is called).
py::object gen_program(PyObject *self, PyObject *ir_list, PyObject *kernel);

// The text a judgement rotation setting gives the assembler: its parts
// written as whole numbers (refused, naming the kernel line, when they are
// not, in the kernel's report at the `ov.set_judge` statement). `item` is an
// IRProt and `text` its own text; `kernel` the run's; true when `out` holds
// the text to use instead.
bool rotation_text(PyObject *item, std::string_view text, std::string &out, PyObject *kernel);

// Refuses, in the kernel's report at the line of `item`, a line `text`
// with an operand the assembler would refuse (a value outside its field).
void check_operands(PyObject *item, std::string_view text, PyObject *kernel);
// Whether every operand of the line `text` fits its field.
bool operands_fit(std::string_view text);

// Whether `method` (looked up on a translator) is the module's own
// get_longest_len.
bool is_own_longest_len(PyObject *method);

// The operations translate_ir calls through the translator, in order.
enum class Step { get_envelope, get_waveform, get_freqlist, get_demodulation, gen_program, get_arb };

// The keyword `kernel` of a translate_ir call (RuntimeError "kernel is None"
// when missing or None); borrowed from `keywords`, a dict.
PyObject *required_kernel(PyObject *keywords);
// The bytes per waveform-memory sample a translate_ir call gives (2).
py::object sample_bytes(PyObject *keywords);
// translate_ir of NormalTranslator from `step` on, as the list `list` stands
// then (`data`: the envelope table when past get_envelope).
py::object normal_steps_from(PyObject *self, Step step, py::object data, py::object list, PyObject *kernel);
// translate_ir of PlayDDRTranslator from `step` (get_arb or gen_program) on.
py::object ddr_steps_from(PyObject *self, Step step, py::object names, py::object list, py::handle width,
                          PyObject *kernel);

// The module's own classes and the descriptors of their operations, as
// made at load (kept for the life of the process).
struct OwnMembers {
  PyObject *normal = nullptr, *ddr = nullptr;
  PyObject *normal_translate_ir = nullptr, *ddr_translate_ir = nullptr, *get_envelope = nullptr,
           *get_waveform = nullptr, *get_freqlist = nullptr, *get_demodulation = nullptr, *gen_program = nullptr,
           *get_arb = nullptr;
};
const OwnMembers &own_members();
// Whether `self` finds `own` (a descriptor above) under `name`.
bool finds_own_member(PyObject *self, PyObject *name, PyObject *own);

// Module parts.
void bind_unfold(py::module_ &m);
void bind_translators(py::module_ &m);
void bind_program_route(py::module_ &m);

}  // namespace velmora::bind::translate
