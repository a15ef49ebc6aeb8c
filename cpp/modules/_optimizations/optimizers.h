// The optimiser classes of velmora.orvix._optimizations: plain Python classes
// whose methods are C++ functions.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/ir/ir.h"

namespace velmora::bind::optimizations {

namespace py = pybind11;

// BaseOptimizer, JumpImmOptimizer, PlyiAmpOptimizer.
void bind_simple(py::module_ &m, py::object base);
// PlayDDROptimizer.
void bind_play_ddr(py::module_ &m, py::object base);
// The private _optimize_program, over the classes bound in `m` (program.cpp).
void bind_program(py::module_ &m);

// The amplitude optimiser's step: an immediate play (plain or complex
// envelope) gets a whole amplitude code (round(amp), halves to even).
bool is_immediate_play(rt::Kind kind);
void round_amp(PyObject *play);
PyObject *amp_key();

}  // namespace velmora::bind::optimizations
