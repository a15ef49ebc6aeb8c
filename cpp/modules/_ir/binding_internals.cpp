// What the binding library leaves on the module's classes that is not part
// of them.
#include <string>

#include "core/ir/instruction_table.h"
#include "ir_module.h"

namespace velmora::ir {

// The binding library's own cross-module hook (`_pybind11_conduit_v1_`) is
// not part of the classes: nothing outside this package's one build reaches
// them through it.
void drop_binding_internals(py::module_ &m) {
  static PyObject *const conduit = key("_pybind11_conduit_v1_");
  for (const InstructionRecord &c : kInstructions) {
    auto *t = reinterpret_cast<PyTypeObject *>(py::object(m.attr(std::string(c.name).c_str())).ptr());
    if (PyDict_GetItemWithError(t->tp_dict, conduit)) {
      if (PyDict_DelItem(t->tp_dict, conduit) < 0) throw py::error_already_set();
      PyType_Modified(t);
    } else if (PyErr_Occurred()) {
      throw py::error_already_set();
    }
  }
  auto *mixin = reinterpret_cast<PyTypeObject *>(py::object(m.attr("GenTagMixin")).ptr());
  if (PyDict_GetItemWithError(mixin->tp_dict, conduit)) {
    if (PyDict_DelItem(mixin->tp_dict, conduit) < 0) throw py::error_already_set();
    PyType_Modified(mixin);
  }
}

}  // namespace velmora::ir
