// Words of the statements already packed in one compile, by their row and
// the exact text of their operands (from the first operand to the last one
// the row reads, so blanks and notes after them do not count). Programs that
// repeat a statement pack it once.
//
// A direct-mapped table: a small array of hash tags that stays in the
// processor's first-level cache is probed first, the slot itself is read only
// on a tag match, and a new statement takes its slot over. The cache watches
// its own hit rate and stands aside while it mostly misses, so that text
// where every statement differs pays next to nothing for it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace velmora::asmb {

class StatementCache {
 public:
  static constexpr std::size_t kMaxKey = 32;
  static constexpr std::size_t kMaxWords = 24;

  // Whether look-ups are worth making now; counts the statements passed by
  // while the cache stands aside.
  bool active() noexcept {
    if (pause_ == 0) return true;
    if (--pause_ == 0) window_ = hits_ = 0;
    return false;
  }

  // The words of (row, key), or null; `slot` tells `add` where they go.
  // `readable` is how many bytes from the key's start may be read.
  const char *find(int row, std::string_view key, std::size_t readable, std::size_t &n, std::size_t &slot) {
    if (key.size() > kMaxKey) {
      slot = kNone;
      return nullptr;
    }
    if (!slots_) {
      tags_.reset(new std::uint32_t[kSlots]());
      slots_.reset(new Slot[kSlots]);
    }
    load_key(key, readable);
    const std::uint64_t h = hash(row);
    slot = static_cast<std::size_t>(h) & (kSlots - 1);
    tag_ = static_cast<std::uint32_t>(h >> 32) | 1u;
    count_window();
    if (tags_[slot] != tag_) return nullptr;
    const Slot &s = slots_[slot];
    if (s.row != row || s.len != key.size()) return nullptr;
    for (std::size_t i = 0; i < chunks_; ++i)
      if (s.key[i] != key_[i]) return nullptr;
    ++hits_;
    n = s.nbytes;
    return s.words;
  }

  // Keeps the words of the statement last looked up with `find`.
  void add(std::size_t slot, int row, const char *words, std::size_t n) noexcept {
    if (slot == kNone || n == 0 || n > kMaxWords) return;
    tags_[slot] = tag_;
    Slot &s = slots_[slot];
    s.row = row;
    s.len = static_cast<std::uint8_t>(len_);
    s.nbytes = static_cast<std::uint8_t>(n);
    std::memcpy(s.key, key_, sizeof key_);
    std::memcpy(s.words, words, n);
  }

  static constexpr std::size_t kNone = ~std::size_t{0};

 private:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::uint32_t kWindow = 1024;    // look-ups per verdict
  static constexpr std::uint32_t kPause = 1 << 14;  // statements passed by after a poor window
  struct Slot {
    int row;
    std::uint8_t len;
    std::uint8_t nbytes;
    std::uint64_t key[kMaxKey / 8];  // zero-padded
    char words[kMaxWords];
  };

  // The key as zero-padded 8-byte chunks, read without a byte-wise copy
  // where the text goes on past it.
  void load_key(std::string_view key, std::size_t readable) noexcept {
    const std::size_t len = key.size();
    len_ = len;
    chunks_ = (len + 7) / 8;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) std::memcpy(&key_[i / 8], key.data() + i, 8);
    if (i < len) {
      std::uint64_t x = 0;
      const std::size_t rest = len - i;
      if (std::endian::native == std::endian::little && readable >= i + 8) {
        std::memcpy(&x, key.data() + i, 8);
        x &= (std::uint64_t{1} << (8 * rest)) - 1;
      } else {
        std::memcpy(&x, key.data() + i, rest);
      }
      key_[i / 8] = x;
      i += 8;
    }
    for (; i < kMaxKey; i += 8) key_[i / 8] = 0;
  }

  void count_window() noexcept {
    if (++window_ < kWindow) return;
    // fewer than one hit in four look-ups: stand aside for a while
    if (hits_ * 4 < window_) pause_ = kPause;
    window_ = hits_ = 0;
  }
  std::uint64_t hash(int row) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(row) << 8) ^ len_;
    for (std::size_t i = 0; i < chunks_; ++i) {
      h = (h ^ key_[i]) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    }
    return h ^ (h >> 32);
  }

  std::unique_ptr<std::uint32_t[]> tags_;  // 0: empty slot
  std::unique_ptr<Slot[]> slots_;
  std::uint32_t window_ = 0, hits_ = 0, pause_ = 0;
  // the key last looked up
  std::uint64_t key_[kMaxKey / 8];
  std::size_t len_ = 0, chunks_ = 0;
  std::uint32_t tag_ = 0;
};

}  // namespace velmora::asmb
