// Test hook of the collector pauses: a benchmark measures the walk and the
// passes with the cyclic collector left on, side by side with the same work
// paused.
#include <pybind11/pybind11.h>

#include "runtime/py/arg_binder.h"
#include "runtime/py/gc_pause.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

void set_pauses(py::handle on) { rt::set_collector_pauses(on.cast<bool>()); }
bool pauses() { return rt::collector_pauses(); }

const rt::Signature kSetPauses{"set_collector_pauses", "on",
                               "Whether the walk and the passes pause the cyclic collector from now on."};
const rt::Signature kPauses{"collector_pauses", "", "Whether the walk and the passes pause the cyclic collector."};

PyMethodDef kSetPausesDef = rt::function_def<set_pauses, kSetPauses>();
PyMethodDef kPausesDef = rt::function_def<pauses, kPauses>();

}  // namespace

void bind_collector(py::module_ &m) {
  rt::add_function(m, &kSetPausesDef);
  rt::add_function(m, &kPausesDef);
}

}  // namespace velmora::bind::testhooks
