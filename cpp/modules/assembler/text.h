// Text of the assembler bindings: UTF-8 between the interpreter's str and
// the core's byte strings, and the syntax errors raised with it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/assembler/driver.h"

namespace velmora::bind::assembler {

namespace py = pybind11;
namespace asmb = velmora::asmb;

// UTF-8 of a str (lone surrogates kept, as "surrogatepass" writes them).
// `keep` holds the storage when one had to be made.
std::string_view utf8_view(PyObject *s, py::object &keep);
std::string utf8(PyObject *s);
py::str make_str(std::string_view s);

[[noreturn]] void raise_syntax(const std::string &msg);
[[noreturn]] void raise_syntax(PyObject *msg);
[[noreturn]] void raise_asm(const asmb::AsmError &e);

// "in line N: mnemonic a, b" of an instruction object.
py::str object_prefix(py::handle self);

}  // namespace velmora::bind::assembler
