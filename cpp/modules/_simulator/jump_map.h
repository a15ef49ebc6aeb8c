// The position of each instruction object of the program, keyed by
// identity: what a jump or a loop looks up to find its target.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding.h"

namespace velmora::bind::simulator {

// Keeps the objects in one owned tuple (a snapshot of the sequence when it
// was filled) and builds the look-up table only when a jump or loop first
// needs it.
class JumpMap {
 public:
  JumpMap() = default;
  JumpMap(const JumpMap &) = delete;
  JumpMap &operator=(const JumpMap &) = delete;
  ~JumpMap() { clear(); }
  void clear();
  // Every object of `keys` (a tuple, owned from now on) at its index.
  void fill(py::object keys);
  // Objects and positions; an object twice keeps its later position.
  void fill(py::object keys, std::vector<std::int64_t> positions);
  // The position of `key`, or `missing`.
  std::int64_t find(PyObject *key, std::int64_t missing);
  bool empty() const { return !keys_ || PyTuple_GET_SIZE(keys_) == 0; }
  // Snapshot of the entries, each key owned, in no particular order.
  std::vector<std::pair<py::object, std::int64_t>> entries();
  int traverse(visitproc visit, void *arg) const {
    Py_VISIT(keys_);
    return 0;
  }

 private:
  void build();
  PyObject *keys_ = nullptr;              // owned tuple
  std::vector<std::int64_t> positions_;   // empty: each key at its index
  std::unordered_map<PyObject *, std::int64_t> map_;  // keys borrowed from keys_
  bool built_ = false;
};

}  // namespace velmora::bind::simulator
