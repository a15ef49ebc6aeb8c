// Test hook of the collector pauses: a benchmark measures the walk and the
// passes with the cyclic collector left on, side by side with the same work
// paused.
#include <pybind11/pybind11.h>

#include "runtime/gc_pause.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

void bind_collector(py::module_ &m) {
  m.def("set_collector_pauses", &rt::set_collector_pauses, py::arg("on"),
        "Whether the walk and the passes pause the cyclic collector from now on.");
  m.def("collector_pauses", &rt::collector_pauses, "Whether the walk and the passes pause the cyclic collector.");
}

}  // namespace velmora::bind::testhooks
