// Word packing of slot lists (struct.error on failure).
#pragma once

#include <cstdint>
#include <string>

#include "module_state.h"

namespace velmora::bind::cmdforge {

py::bytes list2bytes_drive(py::handle cmd);
py::bytes list2bytes_probe(py::handle cmd);
// Write a Python slot list into out (32 or 16 bytes), raising struct.error.
void pack_slot_list_drive(PyObject *list, std::uint8_t *out);
void pack_slot_list_probe(PyObject *list, std::uint8_t *out);
[[noreturn]] void raise_slot_range_drive(int slot, const std::string &value_text);
[[noreturn]] void raise_slot_range_probe(int slot, const std::string &value_text);

}  // namespace velmora::bind::cmdforge
