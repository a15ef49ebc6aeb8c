// Pieces of the metaclass's driver operations shared by parse and compile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/assembler/loaded_classes.h"

namespace velmora::bind::assembler {

// The header lines joined, each followed by a line feed.
py::str header_text(py::handle abi);
// The registered class of a lower-cased mnemonic (a new reference), or null
// when the registry does not hold the key.
PyObject *registered(py::handle registry, py::handle key);
// `Abi.comment_tag` / `Abi.section_tag` as texts.
std::vector<std::string> tags_of(py::handle abi, const char *name);
std::vector<std::string_view> views_of(const std::vector<std::string> &tags);
// cls(*ops, line_num=line_num), then its line_num set.
py::object make_object(py::handle cls, py::handle ops_tuple, py::handle line_num);

}  // namespace velmora::bind::assembler
