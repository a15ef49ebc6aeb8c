// The instrument settings shared by the IR module and the command-queue
// assembler: each module holds its own table, built from these defaults.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::rt {

// A new table with the nine instrument keys, in their order: idle step,
// output rate, capture step and longest window, envelope sample type, start
// alignment, quantisation factor, memory size and the memory image header.
inline pybind11::dict instrument_settings(pybind11::module_ &np) {
  pybind11::dict c;
  c["play_zero_step"] = 32;
  c["OUTSrate"] = 8e9;
  c["capture_step"] = 1.6e-8;
  c["max_capture_width"] = 2.048e-6;
  c["envelope_dtype"] = np.attr("int16");
  c["envelope_step"] = 64;
  c["envelope_quant"] = 16383;
  c["envelope_cache"] = 204800;
  pybind11::list head;
  for (int v : {2, 0, 0, 4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) head.append(v);
  c["envelope_head"] = np.attr("array")(head, pybind11::arg("dtype") = np.attr("int16"));
  return c;
}

}  // namespace velmora::rt
