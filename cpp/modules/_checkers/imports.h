// What the checker module keeps from its imports: the error classes of its
// entries, numpy and builtins.round, interned names (kinds and categories come
// from the IR runtime's type cache).
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/helpers.h"

namespace velmora::bind::checkers {

namespace py = pybind11;
using rt::steal;

struct Imports {
  PyObject *timing_error = nullptr;
  PyObject *play_error = nullptr;
  PyObject *capture_error = nullptr;
  PyObject *numpy = nullptr;
  PyTypeObject *ndarray = nullptr;
  PyObject *round = nullptr;  // builtins.round
  // interned attribute names
  PyObject *ir_sub, *wait_time, *overhead, *irhead, *amp, *acq_width, *freq, *envelope, *enable, *max_ir_number,
      *append;
};

// The module's state (filled once when the module is loaded; never freed).
Imports &imports();
void load_imports();

}  // namespace velmora::bind::checkers
