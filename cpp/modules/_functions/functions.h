// The specs of the kernel functions and their hooks, one per record of
// function_table.def; each is defined in its family's file (frames.cpp,
// envelopes.cpp, waits_captures.cpp, runtime_loop.cpp, trigger_branch.cpp).
#pragma once

#include <vector>

#include "pyfunc.h"

namespace velmora::bind::_functions {

#define VELMORA_KERNEL_FUNCTION(name, export, wrap) const FnSpec &spec_##name();
#define VELMORA_KERNEL_HOOK(name, proxy, hook) const FnSpec &spec_##hook();
#include "function_table.def"

}  // namespace velmora::bind::_functions
