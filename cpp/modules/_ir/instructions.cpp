// Registration of the IR classes, family by family as the instruction table
// (core/ir/instructions.def) lists them, and the test of the table against
// what was bound: a fault makes the import fail with an ImportError naming
// the class or mnemonic.
#include <string>

#include "core/assembler/tables.h"
#include "core/ir/instruction_table.h"
#include "ir_module.h"
#include "runtime/py/pyclass.h"
#include "runtime/py/pymethod.h"

namespace velmora::ir {

void bind_categories(py::module_ &m);
void bind_frame(py::module_ &m);
void bind_data(py::module_ &m);
void bind_wait(py::module_ &m);
void bind_trigger(py::module_ &m);
void bind_play(py::module_ &m);
void bind_waveform_memory(py::module_ &m);
void bind_capture(py::module_ &m);
void bind_judgement(py::module_ &m);
namespace control {
void bind_jumps(py::module_ &m);
void bind_branches(py::module_ &m);
void bind_registers(py::module_ &m);
void bind_events(py::module_ &m);
void bind_frame_updates(py::module_ &m);
void bind_counters(py::module_ &m);
}  // namespace control
using control::bind_branches, control::bind_counters, control::bind_events, control::bind_frame_updates,
    control::bind_jumps, control::bind_registers;

namespace {

using BindFamily = void (*)(py::module_ &);
constexpr BindFamily kBindFamily[] = {
#define VELMORA_IR_FAMILY(family) &bind_##family,
#include "core/ir/instructions.def"
};

[[noreturn]] void import_fault(const std::string &what) {
  PyErr_SetString(PyExc_ImportError, ("velmora.orvix._ir: instruction table: " + what).c_str());
  throw py::error_already_set();
}

// The module's own attribute of that name, or a null object.
py::object own_class(py::module_ &m, std::string_view name) {
  PyObject *d = PyModule_GetDict(m.ptr());  // borrowed
  PyObject *v = PyDict_GetItemWithError(d, py::str(name.data(), name.size()).ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(v);
}

// After a family's bind step: each of its classes is bound, as the class of
// its kind; before it: none of them is.
void check_family(py::module_ &m, InstructionFamily f, bool bound) {
  for (const InstructionRecord &r : kInstructions) {
    if (r.family != f) continue;
    py::object cls = own_class(m, r.name);
    if (!bound) {
      if (cls) import_fault(std::string(r.name) + " is bound before its family " + std::string(family_name(f)));
      continue;
    }
    if (!cls) import_fault(std::string(r.name) + " is not bound by its family " + std::string(family_name(f)));
    if (!PyType_Check(cls.ptr())) import_fault(std::string(r.name) + " is no class");
    const Registered *reg = registered_class(reinterpret_cast<PyTypeObject *>(cls.ptr()));
    if (!reg || reg->kind != r.kind)
      import_fault(std::string(r.name) + " is not bound as the IR class of its record");
  }
}

PyObject *instruction_table(PyObject *, PyObject *) {
  return guarded([&]() -> PyObject * {
    py::list out;
    for (const InstructionRecord &r : kInstructions) {
      py::list mnemonics, rows;
      for (std::string_view mn : mnemonics_of(r)) {
        mnemonics.append(py::str(mn.data(), mn.size()));
        const int row = assembler_row(mn);
        rows.append(row < 0 ? py::object(py::none()) : py::object(py::str(asmb::rows()[static_cast<std::size_t>(row)].cls)));
      }
      const std::string_view family = family_name(r.family);
      out.append(py::make_tuple(py::str(r.name.data(), r.name.size()), r.export_pos,
                                py::str(family.data(), family.size()), py::tuple(mnemonics), py::tuple(rows)));
    }
    return py::tuple(out).release().ptr();
  });
}
PyMethodDef md_instruction_table = {
    "_instruction_table", instruction_table, METH_NOARGS,
    "_instruction_table()\n--\n\nThe instruction table: (class name, place in __all__ or -1, family, "
    "mnemonics, the assembler classes of those mnemonics) per IR class, in the module's order."};

}  // namespace

void register_classes(py::module_ &m) {
  add_function(m, &md_instruction_table);
  static_assert(std::size(kBindFamily) == static_cast<std::size_t>(InstructionFamily::count));
  if (std::string fault = table_fault(kInstructions, kOtherExports); !fault.empty()) import_fault(fault);
  for (std::size_t i = 0; i < std::size(kBindFamily); ++i) {
    const auto f = static_cast<InstructionFamily>(i);
    check_family(m, f, false);
    kBindFamily[i](m);
    check_family(m, f, true);
  }
}

}  // namespace velmora::ir
