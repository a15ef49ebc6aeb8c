// The registry as the core reads it during one compile: lower-cased
// mnemonic -> the built-in row the core may pack (or -1) and the host's
// handle of the registered class.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::asmb {

struct Entry {
  int row = -1;
  int cls = -1;
};

class MnemonicMap {
 public:
  void clear();
  void add(std::string_view key, Entry e);
  const Entry *find(std::string_view key) const;
  // Look-up of an ASCII token of up to 8 bytes, lower-cased on the way;
  // `ok` is false when the token is longer or not ASCII. `readable` is how
  // many bytes from the token's start may be read.
  const Entry *find_lower_short(std::string_view token, std::size_t readable, bool &ok) const {
    ok = false;
    const std::size_t len = token.size();
    // (a last byte 0 would read as a shorter key)
    if (len > 8 || len == 0 || token[len - 1] == '\0') return nullptr;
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
    if (short_.empty()) return nullptr;
    // keys of one to eight bytes have no zero last byte, so a packed key
    // and its length name each other: a slot's key word alone decides
    const std::size_t mask = short_.size() - 1;
    for (std::size_t i = short_hash(x) & mask;; i = (i + 1) & mask) {
      const ShortSlot &s = short_[i];
      if (s.packed == x) return &s.e;
      if (s.packed == 0) return nullptr;
    }
  }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t packed = 0;  // key bytes, when at most 8
    std::size_t len = 0;
    std::string key;
    Entry e;
    bool used = false;
  };
  static std::uint64_t hash(std::string_view s) noexcept;
  static std::uint64_t hash_packed(std::uint64_t packed, std::size_t len) noexcept {
    std::uint64_t h = (packed ^ (len * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static std::size_t short_hash(std::uint64_t packed) noexcept {
    const std::uint64_t h = packed * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29) ^ (h >> 47));
  }
  void grow();
  void add_short(std::uint64_t packed, Entry e);
  // keys of one to eight bytes whose last byte is not zero, packed into a
  // word (0: free slot), kept apart so that a look-up reads 16-byte slots
  struct ShortSlot {
    std::uint64_t packed = 0;
    Entry e;
  };
  std::vector<ShortSlot> short_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t short_count_ = 0;
};

}  // namespace velmora::asmb
