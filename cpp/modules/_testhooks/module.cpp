// velmora._testhooks: hooks that let the tests and benchmarks reach the C++
// engines directly (core numerics, C++ walks over IR lists, what a pass reads
// of IR objects through the runtime, the pass program and the filler table,
// the assembler's direct packer, the collector pauses, the runtime's
// exception wrapper, the argument binder). Not a public interface.
#include <pybind11/pybind11.h>

#include "runtime/ir/ir.h"

namespace velmora::bind::testhooks {
namespace py = pybind11;
void bind_core_numeric(py::module_ &m);
void bind_ir_walks(py::module_ &m);
void bind_ir_program_text(py::module_ &m);
void bind_ir_probe(py::module_ &m);
void bind_assembler_packing(py::module_ &m);
void bind_collector(py::module_ &m);
void bind_guards(py::module_ &m);
void bind_arg_binding(py::module_ &m);
void bind_pass_program(py::module_ &m);
void bind_class_guard(py::module_ &m);
}  // namespace velmora::bind::testhooks

PYBIND11_MODULE(_testhooks, m) {
  using namespace velmora::bind::testhooks;
  m.doc() = "test hooks of velmora's C++ engines (not a public interface)";
  velmora::rt::import_ir();
  bind_core_numeric(m);
  bind_ir_walks(m);
  bind_ir_program_text(m);
  bind_ir_probe(m);
  bind_assembler_packing(m);
  bind_collector(m);
  bind_guards(m);
  bind_arg_binding(m);
  bind_pass_program(m);
  bind_class_guard(m);
}
