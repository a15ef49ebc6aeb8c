// velmora.orvix._optimizations: the optimiser stage of the pass pipeline.
#include <pybind11/pybind11.h>

#include "modules/_optimizations/optimizers.h"
#include "runtime/ir/ir.h"
#include "runtime/py/pymethod.h"

namespace py = pybind11;

PYBIND11_MODULE(_optimizations, m) {
  using namespace velmora::bind::optimizations;
  m.doc() = "Optimisers of the pass pipeline: they shrink the ordered IR list before translation.";
  py::module_::import("copy");
  velmora::rt::import_ir();
  py::object base = velmora::rt::add_class(m, "BaseOptimizer", py::tuple(),
                                            "Base of the optimisers: optimize_ir(ir_list) returns the list to go on with.");
  bind_simple(m, base);
  bind_play_ddr(m, base);
  bind_program(m);
  py::list all;
  for (const char *name : {"BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"}) all.append(name);
  m.attr("__all__") = all;
}
