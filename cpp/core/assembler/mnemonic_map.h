// The registry as the core reads it during one compile: lower-cased
// mnemonic -> the built-in row the core may pack (or -1) and the host's
// handle of the registered class.
#pragma once

#include <cstdint>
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
  const Entry *find_lower_short(std::string_view token, std::size_t readable, bool &ok) const;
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
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace velmora::asmb
