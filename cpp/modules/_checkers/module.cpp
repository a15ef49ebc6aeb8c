// velmora.orvix._checkers: the IR checkers. The engines are in
// cpp/core/checkers; this module makes the checker classes and the module
// functions and reads IR objects for them (ir_access.h).
#include <pybind11/pybind11.h>

#include "core/checkers/checker_table.h"
#include "modules/_checkers/imports.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::checkers {
void bind_classes(py::module_ &m);
void bind_functions(py::module_ &m);
void bind_program_route(py::module_ &m);
void bind_program_probes(py::module_ &m);
void keep_filler_members();
}  // namespace velmora::bind::checkers

namespace py = pybind11;
namespace cb = velmora::bind::checkers;

PYBIND11_MODULE(_checkers, m) {
  m.doc() = "IR checkers: hold the ordered program against the instrument's limits and return coded error entries.";
  // Every public name of the IR module, the shallow copy, the error classes.
  velmora::rt::import_ir();
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  for (py::handle name : ir.attr("__all__")) m.attr(name) = ir.attr(name);
  m.attr("copy") = py::module_::import("copy").attr("copy");
  py::module_ errors = py::module_::import("velmora.orvix._errors");
  for (const char *name : {"TimingError", "PlayError", "CaptureError"}) m.attr(name) = errors.attr(name);

  cb::load_imports();
  cb::bind_classes(m);
  cb::bind_functions(m);
  cb::keep_filler_members();
  cb::bind_program_route(m);
  cb::bind_program_probes(m);

  py::list all;
  for (const velmora::checkers::CheckerRecord &r : velmora::checkers::kCheckerRecords) all.append(r.name.data());
  m.attr("__all__") = all;
}
