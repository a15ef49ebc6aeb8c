// New IR objects from C++ for the passes (filler and closing instructions,
// copies of group owners), made without the interpreter's call machinery:
// the class's own __new__ and __init__ slots are called directly, so an
// object is the same as one made from Python (fresh tag, kernel None, every
// field). A class whose __init__ or __new__ was replaced at run time is
// called through the interpreter instead.
#pragma once

#include <cstdint>

#include "runtime/ir/ir.h"

namespace velmora::rt {

// An object of the IR class of `kind`, built from args (a tuple, or null for
// none) and kwargs (a dict or null). RuntimeError when the IR module has not
// bound the class (call import_ir() first).
VELMORA_RT_API py::object make_ir(Kind kind, PyObject *args = nullptr, PyObject *kwargs = nullptr);

// The two objects whose constructor takes an argument, with `line` set when
// it is not 0 (filler of every kind: rt::make_filler, pass_program.h).
VELMORA_RT_API py::object make_delay(std::int64_t cycles, std::int64_t line = 0);  // IRDelay(cycles * 4e-9)
VELMORA_RT_API py::object make_jump(PyObject *target, std::int64_t line = 0);   // IRJumpImmNormal(target)

// copy.copy(o): the runtime's copy for IR objects that keep the module's
// __copy__, the interpreter's copy.copy otherwise.
VELMORA_RT_API py::object copy_ir(PyObject *o);

}  // namespace velmora::rt
