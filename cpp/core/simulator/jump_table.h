// The position of each instruction of the program, keyed by its identity:
// what a jump or a loop looks up to find its target. The table is built on
// the first look-up, so a program without jumps never pays for it; an
// instruction that occurs twice keeps its later position.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::simulator {

class JumpTable {
 public:
  using Key = std::uintptr_t;  // an instruction's identity

  // Each key at its index in `keys`.
  void fill(std::vector<Key> keys);
  // Each key at the position beside it (at its index when `positions` is
  // empty); std::invalid_argument (the table unchanged) when the two lists
  // differ in length.
  void fill(std::vector<Key> keys, std::vector<std::int64_t> positions);
  void clear();
  bool empty() const { return keys_.empty(); }
  // The position of `key`, or `missing` when the program does not hold it.
  std::int64_t find(Key key, std::int64_t missing);
  // Every distinct key with its position, in the order of the key's first
  // occurrence in the program.
  std::vector<std::pair<Key, std::int64_t>> entries();

 private:
  void build();
  std::int64_t position_at(std::size_t i) const {
    return positions_.empty() ? static_cast<std::int64_t>(i) : positions_[i];
  }

  std::vector<Key> keys_;
  std::vector<std::int64_t> positions_;  // empty: each key at its index
  std::unordered_map<Key, std::int64_t> map_;
  bool built_ = false;
};

}  // namespace velmora::simulator
