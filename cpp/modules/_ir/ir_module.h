// What every file of the IR module includes: the runtime's IR object model
// (IRBase, the categories, bind_ir, the dispatch helpers, text building), the
// instruction table (the records, `mnemonic<Kind::X>()`) and the module's own
// text helpers.
#pragma once

#include <string>

#include "core/ir/instruction_table.h"
#include "runtime/ir/ir_bind.h"
#include "runtime/ir/ir_text.h"

namespace velmora::ir {

using namespace velmora::rt;
namespace py = pybind11;

// The whole text of an instruction without operands: the mnemonic of kind
// K's record, as a str interned once.
template <Kind K, std::size_t N = 0>
py::object bare_mnemonic() {
  static PyObject *const text = key(std::string(mnemonic<K, N>()).c_str());
  return py::reinterpret_borrow<py::object>(text);
}

// The interpreter's round(x) (builtins.round).
py::object py_round(py::handle x);

// A frame's frequency word round(x / 2.5e8 * 4294967296 / 32), or with
// phase its phase word round(x / (2 pi) * 4294967296 / 32), appended.
void append_frame_word(std::string &out, py::handle x, bool phase);

}  // namespace velmora::ir
