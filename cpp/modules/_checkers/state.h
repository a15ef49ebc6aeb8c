// What the checker module keeps from its imports: the IR classes it tests
// membership in (the categories come from the IR runtime), the error classes of its entries, numpy, interned names.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/helpers.h"

namespace velmora::bind::checkers {

namespace py = pybind11;
using rt::steal;

struct State {
  // The IR classes of the checkers' Kind bits, in bit order (core/checkers/program.h).
  static constexpr int kKinds = 9;
  PyTypeObject *kind_cls[kKinds] = {};
  PyObject *timing_error = nullptr;
  PyObject *play_error = nullptr;
  PyObject *capture_error = nullptr;
  PyObject *numpy = nullptr;
  PyTypeObject *ndarray = nullptr;
  PyObject *round = nullptr;  // builtins.round
  PyObject *default_code = nullptr;  // "0x1000"
  // interned attribute names
  PyObject *ir_sub, *wait_time, *overhead, *irhead, *amp, *acq_width, *freq, *envelope, *enable, *max_ir_number,
      *append, *init;
};

// The module's state (filled once when the module is loaded; never freed).
State &state();
void load_state(py::module_ &m);

}  // namespace velmora::bind::checkers
