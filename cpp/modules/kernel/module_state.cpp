#include "module_state.h"

#include <unordered_map>

#include "runtime/py/helpers.h"

namespace velmora::bind::kernel {

State &state() {
  static State *s = new State();
  return *s;
}

py::object global(PyObject *name) { return rt::namespace_value(state().namespace_.ptr(), name); }

py::object global(const char *name) {
  // The callers pass string literals: one interned key per literal, kept for the process.
  static auto *keys = new std::unordered_map<const char *, PyObject *>();
  auto it = keys->find(name);
  if (it == keys->end()) it = keys->emplace(name, rt::key(name)).first;
  return global(it->second);
}

}  // namespace velmora::bind::kernel
