// velmora.compiler.assembler: assembly text to 64-bit machine words.
// The instruction classes are built here at load time through the metaclass
// `Abi`, in order of definition, with methods implemented in C++.
#include "modules/assembler/loaded_classes.h"

namespace velmora::bind::assembler {

using namespace asmb;

// Created on first use and never deleted, so no static destructor releases the Python references
// held in it at process exit, when the interpreter may already be gone.
State &state() {
  static State *s = new State();
  return *s;
}

const Names &names() {
  static const Names *n = new Names();
  return *n;
}

namespace {

// One line on what a built-in class stands for.
std::string class_doc(const asmb::Row &r) {
  switch (r.kind) {
    case asmb::Kind::base:
      return "an instruction object: its operand texts and line index, the operand resolvers and the packing of its words";
    case asmb::Kind::comment:
      return "a comment line: no words";
    case asmb::Kind::section:
      return "a label line: no words; its label text is kept in `flag`";
    case asmb::Kind::instr:
      break;
  }
  // A negative init_row means the row has no operand list to quote, and the text then ends after
  // the layout. With two params the tail reads ", operands a, b".
  const asmb::Row *ir = r.init_row >= 0 ? &asmb::rows()[static_cast<std::size_t>(r.init_row)] : nullptr;
  std::string doc = "the instruction \"" + r.eff_mnemonic + "\": " + std::to_string(r.eff_abi_count) +
                    (r.eff_abi_count == 1 ? " word" : " words") + ", layout \"" + std::string(r.eff_fmt) + "\"";
  if (ir && !ir->params.empty()) {
    doc += ", operands ";
    for (std::size_t i = 0; i < ir->params.size(); ++i) {
      if (i) doc += ", ";
      doc += ir->params[i];
    }
  }
  return doc;
}

}  // namespace

}  // namespace velmora::bind::assembler

using namespace velmora;
using namespace velmora::bind::assembler;

PYBIND11_MODULE(assembler, m) {
  m.doc() = "machine-code assembler: assembly text to 64-bit little-endian machine words";
  State &st = state();
  st.module = m.ptr();
  const char *modname = "velmora.compiler.assembler";

  // The new reference stays in the state for the life of the process. Since the type derives from
  // SyntaxError, callers that catch SyntaxError also catch it.
  st.syntax_error = PyErr_NewExceptionWithDoc("velmora.compiler.assembler.AsmSyntaxError",
                                              "a fault in a line of assembly text", PyExc_SyntaxError, nullptr);
  if (!st.syntax_error) throw py::error_already_set();
  m.attr("AsmSyntaxError") = py::reinterpret_borrow<py::object>(st.syntax_error);

  bind_jump_symbols(m);

  py::dict regs, events;
  for (const auto &r : asmb::kRegisters) regs[py::str(r.name)] = py::int_(r.value);
  for (const auto &e : asmb::kEvents) events[py::str(e.name)] = py::int_(e.value);
  // release() hands the dict's only reference to the state; nothing here drops it again.
  st.reg_template = regs.release().ptr();
  st.event_template = events.release().ptr();

  // the metaclass
  py::dict abi_ns;
  abi_ns["__module__"] = modname;
  abi_ns["__qualname__"] = "Abi";
  abi_ns["__doc__"] = "metaclass of the instruction classes; keeps the registry and the label table";
  abi_ns["abi_map"] = py::dict();
  abi_ns["comment_tag"] = "#";
  abi_ns["section_tag"] = ".";
  abi_ns["jump_symbol"] = new_jump_symbols();
  py::list header;
  header.append("caps 1 %PCD");
  header.append("caps 2 %PDL");
  header.append("caps 4 %PAL");
  abi_ns["header_instructions"] = header;
  // Has to run before the type call below: type() copies the namespace into the class, so an entry
  // put into abi_ns later would not reach Abi.
  bind_metaclass(abi_ns);
  py::object type_obj = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  // With `type` itself as the base, Abi is a metaclass, and calling it with name, bases and
  // namespace in the loop below creates a class.
  py::object abi = type_obj(py::str("Abi"), py::make_tuple(type_obj), abi_ns);
  add_driver_methods(abi);
  add_compile_method(abi);
  st.abi = abi.inc_ref().ptr();
  m.attr("Abi") = abi;

  // the instruction classes, in order of definition
  const auto &all = asmb::rows();
  // Each pass pushes one class, so row_class[i] is the class of row i. A row's base must therefore
  // come earlier in the table, or the look-up of r.base would read past the end.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const asmb::Row &r = all[i];
    py::dict ns;
    ns["__module__"] = modname;
    ns["__qualname__"] = r.cls;
    ns["__doc__"] = class_doc(r);
    // A null or negative field means the row does not set it: the attribute is left out and
    // look-up falls through to the base class. Zero counts as set, so an op_id of 0 is written and
    // hides an inherited one.
    if (r.mnemonic) ns["mnemonic"] = r.mnemonic;
    if (r.abi_count >= 0) ns["abi_count"] = r.abi_count;
    if (r.bytes_fmt) ns["bytes_fmt"] = r.bytes_fmt;
    if (r.op_id >= 0) ns["op_id"] = r.op_id;
    if (r.op_code >= 0) ns["op_code"] = r.op_code;
    if (r.loop_reg >= 0) ns["loop_reg"] = r.loop_reg;
    if (r.long_id >= 0) ns["long_id"] = r.long_id;
    if (r.enable_judg >= 0) ns["enable_judg"] = r.enable_judg;
    py::tuple bases = r.base >= 0 ? py::make_tuple(py::reinterpret_borrow<py::object>(st.row_class[static_cast<std::size_t>(r.base)]))
                                  : py::tuple();
    py::object cls = abi(py::str(r.cls), bases, ns);
    st.row_class.push_back(cls.inc_ref().ptr());
    // The raw pointer stays a valid key because row_class holds a reference to the class.
    st.class_row[cls.ptr()] = static_cast<int>(i);
    // Only row 0 gets the shared methods; classes whose chain of bases reaches it inherit them.
    if (i == 0) add_base_methods(cls);
    add_row_methods(cls, static_cast<int>(i));
    m.attr(r.cls) = cls;
  }
  // Comes after the loop, when row_class is complete and every class has its own methods.
  take_snapshot();
}
