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
  count_ = 0;
}

void MnemonicMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
  count_ = 0;
  for (auto &s : old)
    if (s.used) add(s.key, s.e);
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
      return;
    }
    if (s.key == key) {
      s.e = e;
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

const Entry *MnemonicMap::find_lower_short(std::string_view token, std::size_t readable, bool &ok) const {
  ok = false;
  const std::size_t len = token.size();
  if (len > 8) return nullptr;
  std::uint64_t x = 0;
  // the key bytes as `add` packs them (memcpy into a zeroed word)
  if (std::endian::native == std::endian::little && readable >= 8) {
    std::memcpy(&x, token.data(), 8);
    if (len < 8) x &= (std::uint64_t{1} << (8 * len)) - 1;
  } else {
    std::memcpy(&x, token.data(), len);
  }
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (x & kHigh) return nullptr;  // not ASCII
  // lower case, eight bytes at once: 'A'..'Z' gain 0x20
  const std::uint64_t at_least_a = x + 0x3F3F3F3F3F3F3F3Full;  // high bit where byte >= 'A'
  const std::uint64_t past_z = x + 0x2525252525252525ull;      // high bit where byte > 'Z'
  x |= ((at_least_a & ~past_z & kHigh) >> 2);
  ok = true;
  if (slots_.empty()) return nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash_packed(x, len) & mask;; i = (i + 1) & mask) {
    const Slot &s = slots_[i];
    if (!s.used) return nullptr;
    if (s.packed == x && s.len == len) return &s.e;
  }
}

}  // namespace velmora::asmb
