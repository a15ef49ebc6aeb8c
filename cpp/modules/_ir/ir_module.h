// What every file of the IR module includes: the runtime's IR object model
// (IRBase, the categories, bind_ir, the dispatch helpers, text building) and
// the module's own text helpers.
#pragma once

#include <string>

#include "runtime/ir/ir_bind.h"
#include "runtime/ir/ir_text.h"

namespace velmora::ir {

using namespace velmora::rt;
namespace py = pybind11;

// The interpreter's round(x) (builtins.round).
py::object py_round(py::handle x);

// A frame's frequency word round(x / 2.5e8 * 4294967296 / 32), or with
// phase its phase word round(x / (2 pi) * 4294967296 / 32), appended.
void append_frame_word(std::string &out, py::handle x, bool phase);

}  // namespace velmora::ir
