#include "module_state.h"

#include <cstdint>

namespace velmora::bind::cmdforge {

State &st() {
  static State *s = new State();  // leaked on purpose: outlives the interpreter
  return *s;
}

void raise_assembly(const std::string &msg) { raise(st().assembly_error, msg); }

namespace {
inline int kind_slot(const void *type) {
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(type) >> 6) & (State::kKindSlots - 1));
}
}  // namespace

void build_kind_table() {
  State &s = st();
  for (int k = 1; k < K_COUNT; ++k) {
    if (!s.types[k]) continue;
    int i = kind_slot(s.types[k]);
    while (s.kind_type[i]) i = (i + 1) & (State::kKindSlots - 1);
    s.kind_type[i] = s.types[k];
    s.kind_of[i] = static_cast<Kind>(k);
  }
}

// The table holds at most K_COUNT of its 64 slots, so every probe run ends
// at an empty slot.
Kind exact_kind(PyObject *o) {
  const PyObject *t = reinterpret_cast<const PyObject *>(Py_TYPE(o));
  const State &s = st();
  for (int i = kind_slot(t);; i = (i + 1) & (State::kKindSlots - 1)) {
    if (s.kind_type[i] == t) return s.kind_of[i];
    if (!s.kind_type[i]) return K_NONE;
  }
}

bool is_instance(PyObject *o, Kind k) {
  PyObject *t = st().types[k];
  if (reinterpret_cast<PyObject *>(Py_TYPE(o)) == t) return true;
  int r = PyObject_IsInstance(o, t);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace velmora::bind::cmdforge
