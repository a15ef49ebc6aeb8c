// The optional waveform package, as every module that uses it sees it: the
// module imports it when it loads (as `wf`, with the flag `HAS_WAVEFORM`),
// and reads the flag from its own namespace at call time, as a function
// written in that module would, so a changed flag takes effect.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/py/export.h"

namespace velmora::rt {

namespace py = pybind11;

// Import the package into `m` as `wf` and set `HAS_WAVEFORM` to True; when it
// cannot be imported (ImportError), set `HAS_WAVEFORM` to False. Any other
// error of the import propagates.
VELMORA_RT_API void import_waveforms(py::module_ &m);

// The truth of `HAS_WAVEFORM` in a module's namespace `module_dict`; false
// when the name is missing. A failing look-up or truth test raises.
VELMORA_RT_API bool has_waveforms(PyObject *module_dict);

}  // namespace velmora::rt
