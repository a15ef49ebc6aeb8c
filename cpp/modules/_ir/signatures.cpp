// What help() and inspect.signature show of the module's classes: the
// constructor's parameters (the first line of the class's internal
// docstring, "Name(params)\n--\n\n") and a one-line docstring for the
// classes bound without one, both from the class's record in the
// instruction table (core/ir/instructions.def).
#include <cstring>
#include <string>

#include "core/ir/instruction_table.h"
#include "ir_module.h"

namespace velmora::ir {

void add_class_texts(py::module_ &m) {
  for (const InstructionRecord &c : kInstructions) {
    const std::string name(c.name);
    py::object cls = m.attr(name.c_str());
    auto *t = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if (c.doc) cls.attr("__doc__") = c.doc;
    py::object doc = cls.attr("__doc__");
    std::string text = name + c.params + "\n--\n\n";
    if (PyUnicode_Check(doc.ptr())) text += py::cast<std::string>(doc);
    // The internal docstring, read by type.__text_signature__; owned by the
    // type as the interpreter's own heap types own theirs.
#if PY_VERSION_HEX >= 0x030D0000
    char *buf = static_cast<char *>(PyMem_Malloc(text.size() + 1));
#else
    char *buf = static_cast<char *>(PyObject_Malloc(text.size() + 1));
#endif
    if (!buf) throw std::bad_alloc();
    std::memcpy(buf, text.c_str(), text.size() + 1);
    const char *old = t->tp_doc;
    t->tp_doc = buf;
#if PY_VERSION_HEX >= 0x030D0000
    PyMem_Free(const_cast<char *>(old));
#else
    PyObject_Free(const_cast<char *>(old));
#endif
    PyType_Modified(t);
  }
}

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
