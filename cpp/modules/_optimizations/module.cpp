// velmora.orvix._optimizations: the optimiser stage of the pass pipeline.
#include <pybind11/pybind11.h>

#include "core/optimizations/optimizer_table.h"
#include "modules/_optimizations/optimizers.h"
#include "runtime/ir/ir.h"
#include "runtime/py/pymethod.h"

namespace py = pybind11;

// Builds the extension module by creating the optimiser classes from a table of records and then
// attaching their methods. The made array, indexed by record position, carries the classes from
// the loop to the binders. The record table also supplies __all__.
PYBIND11_MODULE(_optimizations, m) {
  using namespace velmora::bind::optimizations;
  m.doc() = "Optimisers of the pass pipeline: they shrink the ordered IR list before translation.";
  py::module_::import("copy");
  velmora::rt::import_ir();
  // The classes in the order of their records, then each binder's members.
  namespace core = velmora::optimizations;
  static_assert(core::kOptimizerRecordCount == static_cast<std::size_t>(OptimizerClass::count));
  OptimizerClasses made;
  for (std::size_t i = 0; i < core::kOptimizerRecordCount; ++i) {
    const core::OptimizerRecord &r = core::kOptimizerRecords[i];
    const std::size_t b = velmora::records::base_of(core::kOptimizerRecords, i);
    // A base is taken from made, so its record has to come before those of its subclasses.
    py::tuple bases = b == velmora::records::kObjectBase ? py::tuple() : py::make_tuple(made[b]);
    made[i] = velmora::rt::add_class(m, r.name.data(), bases, r.doc);
  }
  bind_simple(made);
  bind_play_ddr(made);
  // Must follow the binders: it throws if an optimiser class was not handed over.
  bind_program(m);
  py::list all;
  for (const core::OptimizerRecord &r : core::kOptimizerRecords) all.append(r.name.data());
  m.attr("__all__") = all;
}
