/*
 * Holds the instruction keys as they were given and turns them into a hash map only when find or
 * entries first needs it. Filling or clearing empties the map and resets built_, so the next
 * look-up works from the new lists.
 */
#include "core/simulator/jump_table.h"

#include <stdexcept>

namespace velmora::simulator {

void JumpTable::fill(std::vector<Key> keys) { fill(std::move(keys), {}); }

void JumpTable::fill(std::vector<Key> keys, std::vector<std::int64_t> positions) {
  // Checked before a member is assigned, so a refused call leaves the old table usable.
  if (!positions.empty() && positions.size() != keys.size())
    throw std::invalid_argument("a jump table needs one position per instruction");
  keys_ = std::move(keys);
  positions_ = std::move(positions);
  map_.clear();
  built_ = false;
}

void JumpTable::clear() {
  keys_.clear();
  positions_.clear();
  map_.clear();
  built_ = false;
}

void JumpTable::build() {
  if (built_) return;
  map_.reserve(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i) map_[keys_[i]] = position_at(i);  // the later position is kept
  built_ = true;
}

std::int64_t JumpTable::find(Key key, std::int64_t missing) {
  build();
  auto it = map_.find(key);
  return it == map_.end() ? missing : it->second;
}

std::vector<std::pair<JumpTable::Key, std::int64_t>> JumpTable::entries() {
  build();
  std::vector<std::pair<Key, std::int64_t>> out;
  out.reserve(map_.size());
  std::unordered_map<Key, bool> listed;
  listed.reserve(map_.size());
  // Walks keys_ because the map has no order: keys A, B, A without positions give A at 2, then B
  // at 1.
  for (Key k : keys_)
    if (listed.emplace(k, true).second) out.emplace_back(k, map_.at(k));
  return out;
}

}  // namespace velmora::simulator
