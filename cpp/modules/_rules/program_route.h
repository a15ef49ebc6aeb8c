// The rules on one program held by a pass run (program_route.cpp), reached
// by the pass runner through the module's private function _order_program.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::rules {

extern PyMethodDef kOrderProgram;
// Registers the module's entry object (made from kOrderProgram) as the rules' stage of a pass run.
void register_program_stage(pybind11::handle entry);

}  // namespace velmora::bind::rules
