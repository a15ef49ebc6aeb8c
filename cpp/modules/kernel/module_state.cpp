/*
 * Makes the one shared State on first use and resolves names through it.
 */
#include "module_state.h"


#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

State &state() {
  static State *s = new State();
  return *s;
}

// Needs namespace_, which load() sets before its first import.
py::object global(PyObject *name) { return rt::namespace_value(state().namespace_.ptr(), name); }

py::object global(const char *name) { return rt::namespace_value(state().namespace_.ptr(), name); }

}  // namespace velmora::bind::kernel
