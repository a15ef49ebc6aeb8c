// The optimiser classes of velmora.orvix._optimizations: plain Python classes
// whose methods are C++ functions.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/ir/ir.h"

namespace velmora::bind::optimizations {

namespace py = pybind11;

// The optimiser classes by id, in the order of their records
// (core/optimizations/optimizer_classes.def).
enum class OptimizerClass : int {
#define VELMORA_OPTIMIZER(id, ...) id,
#include "core/optimizations/optimizer_classes.def"
  count
};
// The classes the module made from the records, by id.
using OptimizerClasses = py::object[static_cast<int>(OptimizerClass::count)];
inline py::handle class_of(const OptimizerClasses &made, OptimizerClass id) { return made[static_cast<int>(id)]; }

// The members of BaseOptimizer, JumpImmOptimizer and PlyiAmpOptimizer.
void bind_simple(const OptimizerClasses &made);
// The members of PlayDDROptimizer.
void bind_play_ddr(const OptimizerClasses &made);
// The classes the private _optimize_program runs (program.cpp), each handed
// over by its binder when it is made (in this order of Which there).
enum class OwnOptimizer { jump, amp, ddr };
void keep_own_class(OwnOptimizer which, py::handle cls);
// The private _optimize_program, over the classes kept above (program.cpp).
void bind_program(py::module_ &m);

// The amplitude optimiser's step: an immediate play (plain or complex
// envelope) gets a whole amplitude code (round(amp), halves to even).
bool is_immediate_play(rt::Kind kind);
void round_amp(PyObject *play);
PyObject *amp_key();

}  // namespace velmora::bind::optimizations
