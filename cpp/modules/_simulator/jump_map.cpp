/*
 * Maps object addresses to positions and owns the tuple that keeps those addresses live, so table
 * and tuple are replaced or emptied together.
 */
#include "jump_map.h"

namespace velmora::bind::simulator {

void JumpMap::clear() {
  table_.clear();
  Py_CLEAR(keys_);  // last: a key's destructor may run Python code that reads this map
}

void JumpMap::fill(py::object keys) { fill(std::move(keys), {}); }

void JumpMap::fill(py::object keys, std::vector<std::int64_t> positions) {
  Py_ssize_t n = PyTuple_GET_SIZE(keys.ptr());
  std::vector<sim::JumpTable::Key> ids(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    ids[static_cast<std::size_t>(i)] = reinterpret_cast<sim::JumpTable::Key>(PyTuple_GET_ITEM(keys.ptr(), i));
  table_.fill(std::move(ids), std::move(positions));
  PyObject *old = keys_;
  keys_ = keys.release().ptr();
  // Released only once table and keys_ hold the new program, since a destructor run here may
  // execute Python code that reads this map.
  Py_XDECREF(old);
}

std::vector<std::pair<py::object, std::int64_t>> JumpMap::entries() {
  std::vector<std::pair<py::object, std::int64_t>> out;
  for (auto &[id, pos] : table_.entries()) out.emplace_back(borrow(reinterpret_cast<PyObject *>(id)), pos);
  return out;
}

}  // namespace velmora::bind::simulator
