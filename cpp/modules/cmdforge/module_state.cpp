#include "module_state.h"

#include <cstdint>
#include <vector>

namespace velmora::bind::cmdforge {

State &st() {
  static State *s = new State();  // leaked on purpose: outlives the interpreter
  return *s;
}

void raise_assembly(const std::string &msg) { raise(st().assembly_error, msg); }

static_assert(sizeof(Names) % sizeof(PyObject *) == 0, "Names holds names only");

namespace {
inline int kind_slot(const void *type) {
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(type) >> 6) & (State::kKindSlots - 1));
}
}  // namespace

void build_kind_table() {
  State &s = st();
  // the names the module reads of records (the interned name table), watched
  // on every record class besides what its classes define
  std::vector<PyObject *> read_names(reinterpret_cast<PyObject *const *>(&s.n),
                                     reinterpret_cast<PyObject *const *>(&s.n) + sizeof(Names) / sizeof(PyObject *));
  for (int k = 1; k < K_COUNT; ++k) {
    if (!s.types[k]) continue;
    std::vector<PyObject *> names = rt::defined_names(s.types[k]);
    names.insert(names.end(), read_names.begin(), read_names.end());
    s.guards[k] = new rt::ClassGuard(s.types[k], names);  // kept for the life of the process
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
    if (s.kind_type[i] == t) return s.guards[s.kind_of[i]]->unchanged() ? s.kind_of[i] : K_NONE;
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
