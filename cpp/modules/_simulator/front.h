// The simulator front: SimulatorMeta, BaseSimulator and WaveTimingSimulator.
#pragma once

#include "binding.h"

namespace velmora::bind::simulator {

void bind_front(py::module_ &m);

}  // namespace velmora::bind::simulator
