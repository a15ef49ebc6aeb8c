// Envelope definitions: their bytes, the step alignment and their layout in
// a channel's envelope memory.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/cmdforge/envelope.h"
#include "module_state.h"

namespace velmora::bind::cmdforge {

void create_envelope_support(py::module_ &m);
py::bytes envelope_bytes(PyObject *rec);
py::object align_envelope_step(PyObject *nbytes);

// Envelope layout prepared without touching the assembler: the new memory
// image, the symbol map and the slice of every envelope. commit() writes
// the image into the channel's array and the slices into the records.
struct EnvStage {
  py::object memory;
  std::unique_ptr<core::EnvelopeImage> image;
  py::dict symbol;
  std::vector<std::pair<py::object, py::object>> slices;
  void stage(PyObject *memory_array, const std::vector<py::object> &envelopes);
  void commit();
};

}  // namespace velmora::bind::cmdforge
