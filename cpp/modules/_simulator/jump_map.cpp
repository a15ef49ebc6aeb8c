#include "jump_map.h"

namespace velmora::bind::simulator {

void JumpMap::clear() {
  map_.clear();
  positions_.clear();
  built_ = false;
  Py_CLEAR(keys_);  // last: a key's destructor may run Python code that reads this map
}

void JumpMap::fill(py::object keys) { fill(std::move(keys), {}); }

void JumpMap::fill(py::object keys, std::vector<std::int64_t> positions) {
  map_.clear();
  positions_ = std::move(positions);
  built_ = false;
  PyObject *old = keys_;
  keys_ = keys.release().ptr();
  Py_XDECREF(old);
}

void JumpMap::build() {
  if (built_ || !keys_) return;
  Py_ssize_t n = PyTuple_GET_SIZE(keys_);
  map_.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::int64_t pos = positions_.empty() ? i : positions_[static_cast<std::size_t>(i)];
    map_[PyTuple_GET_ITEM(keys_, i)] = pos;  // the later position is kept
  }
  built_ = true;
}

std::int64_t JumpMap::find(PyObject *key, std::int64_t missing) {
  build();
  auto it = map_.find(key);
  return it == map_.end() ? missing : it->second;
}

std::vector<std::pair<py::object, std::int64_t>> JumpMap::entries() {
  build();
  std::vector<std::pair<py::object, std::int64_t>> out;
  out.reserve(map_.size());
  for (auto &e : map_) out.emplace_back(borrow(e.first), e.second);
  return out;
}

}  // namespace velmora::bind::simulator
