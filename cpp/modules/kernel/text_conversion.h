// Text conversions of the kernel front end: a value as a formatted string
// literal inserts it, and the UTF-8 bytes of a str (lone surrogates kept).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind::kernel {

namespace py = pybind11;

// format(value, ""), as a formatted string literal inserts a value.
py::str as_text(py::handle value);
// The UTF-8 bytes of a str, lone surrogates included; and back.
std::string utf8(py::handle text);
py::str from_utf8(const std::string &bytes);

}  // namespace velmora::bind::kernel
