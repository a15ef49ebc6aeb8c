// The label and index table of the assembler: "$n" keys of statement
// indexes kept densely, other keys (labels) in a hash map, and the word
// layout of the last program for reading "$n" targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::asmb {

class JumpTable {
 public:
  void clear();
  void reserve(std::size_t n) { dense_.reserve(n); }

  // "$n" with n in decimal (the compile's own writes).
  void set_index(std::uint64_t n, std::int64_t value) {
    if (other_index_keys_ == 0 && n == dense_.size() && value != kAbsent && dense_order_.empty()) {
      dense_.push_back(value);
      ++dense_count_;
      ++order_;
      return;
    }
    set_index_slow(n, value);
  }
  // Any key.
  void set(std::string_view key, std::int64_t value);
  bool get(std::string_view key, std::int64_t &value) const;
  bool erase(std::string_view key);
  std::size_t size() const { return dense_count_ + other_.size(); }
  // Keys in order of first insertion.
  std::vector<std::pair<std::string, std::int64_t>> items() const;

  // Word layout of the program last compiled.
  void begin_layout(std::int64_t header_len);
  void add_statement(std::int64_t first_word, std::int64_t words) {
    if (words > 1) multi_.emplace_back(first_word, words);
  }
  void end_layout(std::int64_t total_words);
  bool has_layout() const { return has_layout_; }
  std::int64_t layout_header_len() const { return header_len_; }

  // Word named by a lower-cased target text ("$n" or a label); false when the
  // table has no such target. `header_len` is used when no program has been
  // laid out.
  bool resolve(std::string_view lowered, std::int64_t header_len, std::int64_t &word) const;

  // "$n" in a laid-out program with statements of more than one word names
  // the caller's word n: 1 with that word, 0 when it is refused (inside a
  // longer statement, or neither a table key, a statement start nor the
  // end), -1 when the rule does not apply (no such program, or a key that is
  // not "$" and decimal digits) and the table entry decides. `has_key` says
  // whether the table holds the key.
  int index_word(std::string_view lowered, bool has_key, std::int64_t &word) const;

 private:
  static constexpr std::int64_t kAbsent = INT64_MIN;
  struct Other {
    std::int64_t value;
    std::uint64_t order;
  };
  // canonical "$n" keys: n without sign or leading zeros
  static bool canonical_index(std::string_view key, std::uint64_t &n);
  // Records the insertion order of every dense key (kept implicit while the
  // dense keys were written in index order and none was removed).
  void materialize_order();
  void set_other(std::string key, std::int64_t value);
  void set_index_slow(std::uint64_t n, std::int64_t value);
  std::vector<std::uint64_t> implicit_dense_orders() const;
  bool inside_multiword(std::int64_t w) const;

  std::vector<std::int64_t> dense_;
  std::vector<std::uint64_t> dense_order_;  // filled only when an order differs from n
  std::size_t dense_count_ = 0;
  std::unordered_map<std::string, Other> other_;
  std::size_t other_index_keys_ = 0;  // canonical "$n" keys among other_
  std::uint64_t order_ = 0;

  bool has_layout_ = false;
  std::int64_t header_len_ = 3;
  std::int64_t total_words_ = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> multi_;  // (first word, words), words > 1
};

}  // namespace velmora::asmb
