/*
 * Finds the Entry of a mnemonic through two open-addressed tables with linear probing. slots_
 * holds every key, and add copies keys of one to eight bytes with a nonzero last byte into short_
 * too, which find_lower_short reads. Both tables stay at most half full, so a probe always meets a
 * free slot and ends. Keys are stored in the case given, and a later add may move the entries that
 * earlier look-ups point to.
 */
#include "core/assembler/mnemonic_map.h"

#include <bit>
#include <cstring>

namespace velmora::asmb {

std::uint64_t MnemonicMap::hash(std::string_view s) noexcept {
  if (s.size() <= 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, s.data(), s.size());
    return hash_packed(x, s.size());
  }
  // The length goes into the seed because a zero-padded tail alone would look the same as a key
  // that really ends in zero bytes.
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (s.size() + 1);
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
  }
  if (i < s.size()) {
    std::uint64_t x = 0;
    std::memcpy(&x, s.data() + i, s.size() - i);
    h = (h ^ x) * 0xBF58476D1CE4E5B9ull;
  }
  return h ^ (h >> 31);
}

void MnemonicMap::clear() {
  slots_.clear();
  short_.clear();
  short_count_ = 0;
  count_ = 0;
}

void MnemonicMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Sizes stay powers of two so that a mask can replace the modulo; the 129th key takes the table
  // from 256 to 512 slots.
  slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
  // add counts each key again as it is put back.
  count_ = 0;
  for (auto &s : old)
    if (s.used) add(s.key, s.e);
}

void MnemonicMap::add_short(std::uint64_t packed, Entry e) {
  // kept at most half full
  if (short_.empty() || (short_count_ + 1) * 2 > short_.size()) {
    std::vector<ShortSlot> old = std::move(short_);
    short_.assign(old.empty() ? 128 : old.size() * 2, ShortSlot{});
    short_count_ = 0;
    for (const ShortSlot &o : old)
      if (o.packed) add_short(o.packed, o.e);
  }
  const std::size_t mask = short_.size() - 1;
  // packed must not be 0, which marks a free slot; the callers ensure this by testing the last
  // byte.
  for (std::size_t i = short_hash(packed) & mask;; i = (i + 1) & mask) {
    ShortSlot &s = short_[i];
    if (s.packed == packed) {
      s.e = e;
      return;
    }
    if (s.packed == 0) {
      s = ShortSlot{packed, e};
      ++short_count_;
      return;
    }
  }
}

void MnemonicMap::add(std::string_view key, Entry e) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    Slot &s = slots_[i];
    if (!s.used) {
      s.used = true;
      s.key.assign(key);
      s.len = key.size();
      s.packed = 0;
      if (key.size() <= 8) std::memcpy(&s.packed, key.data(), key.size());
      s.e = e;
      ++count_;
      if (!key.empty() && key.size() <= 8 && key.back() != '\0') add_short(s.packed, e);
      return;
    }
    if (s.key == key) {
      s.e = e;
      if (!key.empty() && key.size() <= 8 && key.back() != '\0') add_short(s.packed, e);
      return;
    }
  }
}

const Entry *MnemonicMap::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (!s.used) return nullptr;
    if (s.len == key.size() && std::memcmp(s.key.data(), key.data(), key.size()) == 0) return &s.e;
  }
}

}  // namespace velmora::asmb
