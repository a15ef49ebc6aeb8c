// The rules on one program held by a pass run (program_route.cpp), reached
// by the pass runner through the module's private function _order_program.
#pragma once

#include <Python.h>

namespace velmora::bind::rules {

extern PyMethodDef kOrderProgram;

}  // namespace velmora::bind::rules
