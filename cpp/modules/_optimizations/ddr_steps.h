// The steps of the waveform-memory optimiser that act on objects, shared by
// its method over a list (play_ddr.cpp) and its run over the program a pass
// run carries (program.cpp): what the plan calls each item, a play's start
// delay, a label's move to the item kept, and the cap of no-operations.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/optimizations/ddr_rewrite.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::optimizations {

namespace py = pybind11;
namespace opt = velmora::optimizations;

// The names the optimiser reads and writes, interned once.
struct DdrKeys {
  PyObject *ir_sub, *width, *wave_delay, *mode, *enable, *tag, *max_nop_map, *default_max, *trim, *get;
};
const DdrKeys &ddr_keys();

// What the rewriting plan calls an item of class kind `kind` with categories `cats`.
opt::Kind rewrite_kind(rt::Kind kind, std::uint32_t cats);
// What the trimming plan calls it.
opt::Kind trim_kind(rt::Kind kind);

// The waveform-memory play `play` starts later by the width of `wait`
// (added to the delay this run gave it before when `again`), its mode
// marking the delay.
void delay_play(PyObject *wait, PyObject *play, bool again);

// Whether `label` names the item `dropped` (the tags compared with ==).
bool names(PyObject *label, PyObject *dropped);
// `label` names `kept` instead.
void name_instead(PyObject *label, PyObject *kept);

// The cap of no-operations kept after an item of the exact class `type`
// (MAX_NOP_MAP's entry, else `fallback`).
std::int64_t cap_of(PyObject *type, PyObject *map, PyObject *fallback);

}  // namespace velmora::bind::optimizations
