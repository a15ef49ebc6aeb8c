// Frequency and phase words of frame records.
#pragma once

#include <cstdint>

#include "module_state.h"

namespace velmora::bind::cmdforge {

py::object frequency_word_obj(PyObject *freq);
py::object phase_word_obj(PyObject *phase);
// Fast forms with given rate; false when the generic path must decide.
bool frequency_word_fast(double freq, double rate, std::int64_t &out);

}  // namespace velmora::bind::cmdforge
