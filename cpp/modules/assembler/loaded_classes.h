// The classes of the assembler built at load time (the metaclass, the
// instruction classes by row, the label table type), the watch on their
// changes, and the parts of the module that build and read them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/assembler/driver.h"
#include "core/assembler/jump_table.h"
#include "core/assembler/tables.h"
#include "modules/assembler/text.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::assembler {

namespace py = pybind11;
namespace asmb = velmora::asmb;

struct State {
  PyObject *module = nullptr;
  PyObject *syntax_error = nullptr;  // AsmSyntaxError
  PyObject *abi = nullptr;           // the metaclass
  PyObject *jump_type = nullptr;     // type of the label and index table
  PyObject *reg_template = nullptr;  // register table (dict)
  PyObject *event_template = nullptr;
  std::vector<PyObject *> row_class;  // class per row
  std::unordered_map<PyObject *, int> class_row;
  // Word layout of the last program compiled while `Abi.jump_symbol` was some
  // other mapping (its "$n" targets follow the same rule as the core's table).
  asmb::JumpTable foreign_layout;
};

State &state();

// Label and index table object held by `Abi.jump_symbol`.
struct JumpSymbols {
  asmb::JumpTable table;
  py::dict overlay;  // entries the core cannot hold (non-text keys, other values)
};

// Interned names of the attributes the bindings read.
struct Names {
  PyObject *raw = rt::key("raw"), *private_raw = rt::key("_raw"), *abi_count = rt::key("abi_count"),
           *bytes_fmt = rt::key("bytes_fmt"), *line_num = rt::key("line_num"), *flag = rt::key("flag"),
           *abi_map = rt::key("abi_map"), *header_instructions = rt::key("header_instructions"),
           *jump_symbol = rt::key("jump_symbol"), *reg_symbol = rt::key("reg_symbol"),
           *event_symbol = rt::key("event_symbol"), *abi_param = rt::key("abi_param");
};
const Names &names();

using rt::pyint;

// ---- the watch on the built-in classes (class_watch.cpp) ----
// Takes the load-time snapshot of every built-in class.
void take_snapshot();
// True when a built-in class, one of its bases, the metaclass or the
// registry changed since the last call (by the types' version tags); the rows
// are then compared with their snapshots again.
bool classes_changed(PyObject *registry);
// Row of a class if it is a built-in class that the core may pack, else -1.
int usable_row(PyObject *cls);
// How many times the rows were compared with their snapshots again (what
// usable_row answers can change only when this count does).
unsigned long long rows_checked();

// ---- instruction objects (construct.cpp) ----
// An object of a built-in row's class as the class's own construction makes
// it, without running user code.
py::object build_builtin(int row, PyObject *cls, asmb::Ops ops, std::int64_t line_index);

// ---- parts of the module ----
void add_base_methods(py::handle cls);         // methods of BaseAbi
void add_row_methods(py::handle cls, int row); // own `_init` / `_raw` of a row
void bind_jump_symbols(py::module_ &m);
py::object new_jump_symbols();
JumpSymbols *jump_symbols_of(PyObject *obj);   // null for other mappings
void bind_metaclass(py::dict &abi_namespace);  // Abi.__new__
void add_driver_methods(py::handle abi);       // Abi.add_header, Abi.parse
void add_compile_method(py::handle abi);       // Abi.compile

}  // namespace velmora::bind::assembler
