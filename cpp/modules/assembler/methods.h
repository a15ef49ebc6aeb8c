// Methods of the instruction objects, shared by the files that define them
// and the class bodies that hold them.
#pragma once

#include <string>
#include <vector>

#include "modules/assembler/loaded_classes.h"

namespace velmora::bind::assembler {

// self.name(arg)
py::object call_method(py::handle self, const char *name, py::handle arg);
// AsmSyntaxError with the statement prefix of `self` and `detail`.
[[noreturn]] void raise_detail(py::handle self, const std::string &detail);
// The UTF-8 of an operand text; TypeError for anything but a str.
std::string text_of(py::handle t);

// resolvers (resolvers.cpp)
py::object get_reg_id(py::object self, py::object tag);
py::object get_event_id(py::object self, py::object tag);
py::object get_real_value(py::object self, py::object tag);
py::object get_cache_addr(py::object self, py::object tag);
py::object get_abi_addr(py::object self, py::object tag);

// construction (construct.cpp)
// `__init__` of BaseAbi: operand texts `ops`, keyword arguments `kwargs`
// (line_num among them when given), all passed on to the `_init` hook.
void base_init(py::handle self, py::tuple ops, py::dict kwargs);
// `_init` of a built-in row: the operand texts bound by position or keyword.
void row_init(int row, py::handle self, py::tuple args, py::dict kwargs);

// field lists and packing (words.cpp)
py::list row_raw(int row, py::object self);
py::bytes base_bytes(py::object self);

}  // namespace velmora::bind::assembler
