// The registry as the core reads it, kept between compiles (registry_map.h).
#include "modules/assembler/registry_map.h"

#include <utility>

#include "modules/assembler/loaded_classes.h"
#include "runtime/py/dict_version.h"

namespace velmora::bind::assembler {

int ClassNumbers::of(PyObject *cls) {
  if (base) {
    auto it = base->index.find(cls);
    if (it != base->index.end()) return it->second;
  }
  auto it = index.find(cls);
  if (it != index.end()) return it->second;
  const int i = size();
  classes.push_back(py::reinterpret_borrow<py::object>(cls));
  index.emplace(cls, i);
  return i;
}

PyObject *ClassNumbers::at(int i) const {
  const int first = base ? base->size() : 0;
  if (i < first) return base->at(i);
  return classes.at(static_cast<std::size_t>(i - first)).ptr();
}

bool fill_map(PyObject *registry, bool objects_only, asmb::MnemonicMap &map, ClassNumbers &nums) {
  map.clear();
  if (!PyDict_CheckExact(registry)) return true;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registry, &pos, &k, &v)) {  // no user code runs in this loop
    if (!PyUnicode_CheckExact(k)) {
      map.clear();
      return true;
    }
    asmb::Entry e;
    e.cls = nums.of(v);
    e.row = objects_only ? -1 : usable_row(v);
    map.add(utf8(k), e);
  }
  return false;
}

namespace {

// The kept map and what it was made from: the registry, its entries in
// order (held, so that an address met again is the same object), the terms
// of its rows and the watch's count of row checks then.
struct Kept {
  py::object registry;
  unsigned long long version = 0;  // the registry's version tag then, where the interpreter keeps one (0: none)
  std::vector<std::pair<py::object, py::object>> items;
  bool objects_only = false;
  unsigned long long rows_checked = 0;
  bool valid = false;
  bool busy = false;
  asmb::MnemonicMap map;
  ClassNumbers numbers;
  bool generic = false;
};

Kept &kept() {
  static Kept *k = new Kept();  // for the life of the process
  return *k;
}

// Whether the registry holds the very entries the map was made from, in order.
bool same_entries(const Kept &k, PyObject *registry) {
  if (k.version != 0 && rt::dict_version(registry) == k.version) return true;  // not changed since
  if (static_cast<std::size_t>(PyDict_GET_SIZE(registry)) != k.items.size()) return false;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  std::size_t i = 0;
  while (PyDict_Next(registry, &pos, &key, &value)) {
    if (i >= k.items.size() || k.items[i].first.ptr() != key || k.items[i].second.ptr() != value) return false;
    ++i;
  }
  return i == k.items.size();
}

void make_again(Kept &k, PyObject *registry, bool objects_only) {
  k.valid = false;
  k.items.clear();
  k.numbers.classes.clear();
  k.numbers.index.clear();
  k.registry = py::reinterpret_borrow<py::object>(registry);
  k.version = rt::dict_version(registry);
  k.objects_only = objects_only;
  k.rows_checked = rows_checked();
  k.generic = fill_map(registry, objects_only, k.map, k.numbers);
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registry, &pos, &key, &value))
    k.items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  k.valid = true;
}

}  // namespace

SharedMap::SharedMap(PyObject *registry, bool objects_only) {
  Kept &k = kept();
  if (k.busy || !PyDict_CheckExact(registry)) return;
  if (!(k.valid && k.registry.ptr() == registry && k.objects_only == objects_only &&
        k.rows_checked == rows_checked() && same_entries(k, registry)))
    make_again(k, registry, objects_only);
  k.busy = true;
  taken_ = true;
}

SharedMap::~SharedMap() {
  if (taken_) kept().busy = false;
}

asmb::MnemonicMap &SharedMap::map() { return kept().map; }
const ClassNumbers &SharedMap::numbers() const { return kept().numbers; }
bool SharedMap::generic() const { return kept().generic; }
void SharedMap::spoil() { kept().valid = false; }

}  // namespace velmora::bind::assembler
