/*
 * Maps "$n" keys and labels to numbers and turns a jump target into a word position. A "$n" key
 * that continues the run from zero goes into dense_, where its position is its index; other keys
 * go into other_. Both kinds draw insertion numbers from order_, and those of dense keys are
 * written down only when a change would stop them from being worked out later. Separately,
 * begin_layout, add_statement and end_layout, called in that order, record where long statements
 * lie, and resolve consults that layout for "$" targets before it falls back on the table entry.
 */
#include "core/assembler/jump_table.h"

#include <algorithm>

namespace velmora::asmb {

namespace {

// "$n" (built by appending: GCC 12 misreads `"$" + std::to_string(n)`
// under -Wrestrict)
std::string index_key(std::uint64_t n) {
  std::string key(1, '$');
  key += std::to_string(n);
  return key;
}

}  // namespace

// order_ must return to 0 together with the containers, because implicit_dense_orders counts from
// 1. header_len_ keeps its old value, which resolve ignores while has_layout_ is false.
void JumpTable::clear() {
  dense_.clear();
  dense_order_.clear();
  dense_count_ = 0;
  other_.clear();
  other_index_keys_ = 0;
  order_ = 0;
  has_layout_ = false;
  multi_.clear();
  total_words_ = 0;
}

bool JumpTable::canonical_index(std::string_view key, std::uint64_t &n) {
  // Twenty characters leave room for 19 digits after the "$", so a 20-digit index is treated as a
  // plain key.
  if (key.size() < 2 || key.size() > 20 || key[0] != '$') return false;
  if (key[1] == '0' && key.size() > 2) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    char c = key[i];
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v))
      return false;
  }
  n = v;
  return true;
}

void JumpTable::set_other(std::string key, std::int64_t value) {
  auto [it, inserted] = other_.try_emplace(std::move(key), Other{value, 0});
  // A key that is set again keeps its first order; only a new one takes the next number.
  if (inserted) {
    it->second.order = ++order_;
    std::uint64_t n;
    if (canonical_index(it->first, n)) ++other_index_keys_;
  }
  it->second.value = value;
}

void JumpTable::set_index_slow(std::uint64_t n, std::int64_t value) {
  if (other_index_keys_ && n >= dense_.size()) {
    // the key may already stand among the other keys: it stays there
    auto it = other_.find(index_key(n));
    if (it != other_.end()) {
      it->second.value = value;
      return;
    }
  }
  if (n == dense_.size() && value != kAbsent) {
    dense_.push_back(value);
    ++dense_count_;
    ++order_;
    if (!dense_order_.empty()) dense_order_.push_back(order_);
    return;
  }
  if (n < dense_.size() && value != kAbsent) {
    // Filling a hole left by erase counts as a new insertion, so the key moves to the end of
    // items().
    if (dense_[n] == kAbsent) {
      materialize_order();
      ++dense_count_;
      dense_order_[n] = ++order_;
    }
    dense_[n] = value;
    return;
  }
  set_other(index_key(n), value);
}

void JumpTable::set(std::string_view key, std::int64_t value) {
  std::uint64_t n;
  // n may equal dense_.size(), which appends; a larger n would leave a gap and goes to other_
  // instead.
  if (canonical_index(key, n) && n <= dense_.size() && value != kAbsent &&
      other_.find(std::string(key)) == other_.end()) {
    set_index(n, value);
    return;
  }
  set_other(std::string(key), value);
}

bool JumpTable::get(std::string_view key, std::int64_t &value) const {
  std::uint64_t n;
  if (canonical_index(key, n) && n < dense_.size() && dense_[n] != kAbsent) {
    value = dense_[n];
    return true;
  }
  if (other_.empty()) return false;
  auto it = other_.find(std::string(key));
  if (it == other_.end()) return false;
  value = it->second.value;
  return true;
}

bool JumpTable::erase(std::string_view key) {
  std::uint64_t n;
  if (canonical_index(key, n) && n < dense_.size() && dense_[n] != kAbsent) {
    // The slot stays behind as a hole, so later keys keep their positions and dense_.size() does
    // not shrink.
    materialize_order();
    dense_[n] = kAbsent;
    --dense_count_;
    return true;
  }
  auto it = other_.find(std::string(key));
  if (it == other_.end()) return false;
  // the dense keys' implicit order counts on every other key's counter
  materialize_order();
  if (canonical_index(it->first, n)) --other_index_keys_;
  other_.erase(it);
  return true;
}

std::vector<std::uint64_t> JumpTable::implicit_dense_orders() const {
  // the dense keys were inserted in index order, every one present, each
  // taking the smallest counter value after the previous one that no other
  // key took; orders are a single counter shared by both kinds of key
  std::vector<std::uint64_t> other_orders;
  other_orders.reserve(other_.size());
  for (const auto &kv : other_) other_orders.push_back(kv.second.order);
  std::sort(other_orders.begin(), other_orders.end());
  std::vector<std::uint64_t> out(dense_.size());
  std::uint64_t counter = 0;
  std::size_t oi = 0;
  // If "$0", a label and "$1" are set in turn, the label holds order 2: the first pass gives 1,
  // the second skips 2 and gives 3.
  for (auto &o : out) {
    ++counter;
    while (oi < other_orders.size() && other_orders[oi] == counter) {
      ++counter;
      ++oi;
    }
    o = counter;
  }
  return out;
}

// Has to run before a hole is made or another key is removed, since the rebuild reads both
// containers as they stand.
void JumpTable::materialize_order() {
  if (dense_order_.empty() && !dense_.empty()) dense_order_ = implicit_dense_orders();
}

std::vector<std::pair<std::string, std::int64_t>> JumpTable::items() const {
  const std::vector<std::uint64_t> implicit = dense_order_.empty() ? implicit_dense_orders() : std::vector<std::uint64_t>();
  const std::vector<std::uint64_t> &orders = dense_order_.empty() ? implicit : dense_order_;
  std::vector<std::pair<std::uint64_t, std::pair<std::string, std::int64_t>>> all;
  all.reserve(size());
  for (std::size_t i = 0; i < dense_.size(); ++i)
    if (dense_[i] != kAbsent) all.push_back({orders[i], {index_key(i), dense_[i]}});
  for (const auto &kv : other_) all.push_back({kv.second.order, {kv.first, kv.second.value}});
  std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(all.size());
  for (auto &e : all) out.push_back(std::move(e.second));
  return out;
}

void JumpTable::begin_layout(std::int64_t header_len) {
  has_layout_ = false;
  header_len_ = header_len;
  multi_.clear();
  total_words_ = 0;
}

void JumpTable::end_layout(std::int64_t total_words) {
  total_words_ = total_words;
  // The binary search in inside_multiword needs ascending first words; statements added in order
  // skip the sort.
  if (!std::is_sorted(multi_.begin(), multi_.end())) std::sort(multi_.begin(), multi_.end());
  has_layout_ = true;
}

bool JumpTable::inside_multiword(std::int64_t w) const {
  // the last multi-word statement that starts before w
  auto it = std::lower_bound(multi_.begin(), multi_.end(), std::make_pair(w, INT64_MIN));
  if (it == multi_.begin()) return false;
  --it;
  // With the entry (5, 3), words 6 and 7 are inside and 8 is not, as 8 - 5 is not below 3. Word 5
  // is a start, which the search above already steps past.
  return w - it->first < it->second;
}

int JumpTable::index_word(std::string_view lowered, bool has_key, std::int64_t &word) const {
  std::uint64_t n;
  if (!has_layout_ || multi_.empty() || !canonical_index(lowered, n)) return -1;
  // Keeps the cast to a signed value below in range.
  if (n > static_cast<std::uint64_t>(INT64_MAX / 2)) return 0;
  std::int64_t w;
  if (__builtin_add_overflow(static_cast<std::int64_t>(n), header_len_, &w)) return 0;
  if (inside_multiword(w)) return 0;
  // A key in the table is accepted even outside the program, while an unknown one must lie within
  // it; total_words_ itself is allowed, so a jump may go to the end.
  if (has_key || (w >= 0 && w <= total_words_)) {
    word = w;
    return 1;
  }
  return 0;
}

bool JumpTable::resolve(std::string_view lowered, std::int64_t header_len, std::int64_t &word) const {
  if (lowered.empty()) return false;
  if (lowered[0] == '.') return get(lowered, word);
  if (lowered[0] != '$') return false;
  const std::int64_t h = has_layout_ ? header_len_ : header_len;
  std::int64_t v;
  const bool has_key = get(lowered, v);
  switch (index_word(lowered, has_key, word)) {
    case 1:
      return true;
    case 0:
      return false;
    default:
      break;
  }
  if (!has_key) return false;
  // The entry does not count the header: with a header of 3, an entry of 4 gives word 7. Labels
  // returned above get no such addition.
  if (__builtin_add_overflow(v, h, &word)) return false;
  return true;
}

}  // namespace velmora::asmb
