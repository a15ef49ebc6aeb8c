// The registry (`Abi.abi_map`) as the core reads it: lower-cased mnemonic ->
// the built-in row the core may pack and the number of the registered class.
// A compile reads it from the map made by the last compile while the registry
// is the same plain dict holding the very same keys and classes, the compile
// wants rows on the same terms, and no built-in class changed since: making
// the map is then no work of the call.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_map>
#include <vector>

#include "core/assembler/mnemonic_map.h"

namespace velmora::bind::assembler {

namespace py = pybind11;

// The classes a compile met, numbered in the order met (Entry::cls): those of
// `base` (read only, numbered first), then its own.
struct ClassNumbers {
  const ClassNumbers *base = nullptr;
  std::vector<py::object> classes;
  std::unordered_map<PyObject *, int> index;

  int size() const { return (base ? base->size() : 0) + static_cast<int>(classes.size()); }
  // The class's number (it is held from then on).
  int of(PyObject *cls);
  // The class of number i (borrowed).
  PyObject *at(int i) const;
};

// Fills `map` from `registry`, numbering its classes in `nums`; true when the
// registry is no plain dict of str keys and must be read by look-ups (the
// map is then empty). Runs no Python code.
bool fill_map(PyObject *registry, bool objects_only, asmb::MnemonicMap &map, ClassNumbers &nums);

// The map of the registry kept between compiles, taken by one compile at a
// time: a compile started by user code during another (or one over a registry
// that is no plain dict) makes its own. Given back when the compile ends.
class SharedMap {
 public:
  // Takes the kept map for `registry`, made again first when it is not valid
  // for it; ok() is false when it cannot be taken.
  SharedMap(PyObject *registry, bool objects_only);
  ~SharedMap();
  SharedMap(const SharedMap &) = delete;
  SharedMap &operator=(const SharedMap &) = delete;

  bool ok() const { return taken_; }
  asmb::MnemonicMap &map();
  const ClassNumbers &numbers() const;
  bool generic() const;
  // The compile made `map()` again over another registry: it is made anew
  // by the next compile.
  void spoil();

 private:
  bool taken_ = false;
};

}  // namespace velmora::bind::assembler
