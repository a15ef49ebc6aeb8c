// The program's instruction objects held for the jump table of the core
// (velmora::simulator::JumpTable), which finds a jump's or a loop's target
// by the object's identity.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "binding.h"
#include "core/simulator/jump_table.h"

namespace velmora::bind::simulator {

// Keeps the objects in one owned tuple (a snapshot of the sequence when it
// was filled), so every identity in the table stays a live object.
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
  std::int64_t find(PyObject *key, std::int64_t missing) {
    return table_.find(reinterpret_cast<sim::JumpTable::Key>(key), missing);
  }
  bool empty() const { return table_.empty(); }
  // Snapshot of the entries, each key owned, in the order of first occurrence.
  std::vector<std::pair<py::object, std::int64_t>> entries();
  int traverse(visitproc visit, void *arg) const {
    Py_VISIT(keys_);
    return 0;
  }

 private:
  PyObject *keys_ = nullptr;  // owned tuple: the objects the table's identities name
  sim::JumpTable table_;
};

}  // namespace velmora::bind::simulator
