// The assembler's label and index table keeps its keys as a dict does: any
// mix of writes, rewrites and removals of "$n" keys and labels gives the
// values and the order of first insertion that an ordered map gives.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "core/assembler/jump_table.h"

using velmora::asmb::JumpTable;

namespace {
// The reference: an ordered list of (key, value), the dict's semantics.
using Items = std::vector<std::pair<std::string, std::int64_t>>;

void ref_set(Items &ref, const std::string &key, std::int64_t value) {
  for (auto &kv : ref)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  ref.emplace_back(key, value);
}

bool ref_erase(Items &ref, const std::string &key) {
  auto it = std::find_if(ref.begin(), ref.end(), [&](const auto &kv) { return kv.first == key; });
  if (it == ref.end()) return false;
  ref.erase(it);
  return true;
}

std::string index_key(std::uint64_t n) {
  std::string k(1, '$');
  k.append(std::to_string(n));
  return k;
}
}  // namespace

CORE_TEST("assembler.jump_table_keeps_keys_as_an_ordered_dict") {
  // keys: "$0".."$11" (the compile's own, written mostly in order), labels,
  // and texts that look like indexes but are not canonical ("$01", "$-1")
  const std::vector<std::string> labels = {".a", ".b", "$01", "$-1", ".loop", "$"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    CHECK_SCOPE("seed " + std::to_string(seed));
    std::mt19937 rnd(seed);
    JumpTable table;
    Items ref;
    std::uint64_t next = 0;
    for (int step = 0; step < 60; ++step) {
      const unsigned what = rnd() % 6;
      const std::int64_t value = static_cast<std::int64_t>(rnd() % 1000) - 10;
      if (what <= 1) {  // the compile's next index, or one already there
        const std::uint64_t n = what == 0 ? next++ : rnd() % (next + 2);
        table.set_index(n, value);
        ref_set(ref, index_key(n), value);
      } else if (what == 2) {
        const std::string &k = labels[rnd() % labels.size()];
        table.set(k, value);
        ref_set(ref, k, value);
      } else if (what == 3) {
        const std::string k = index_key(rnd() % (next + 2));
        table.set(k, value);
        ref_set(ref, k, value);
      } else {
        const std::string k = what == 4 ? index_key(rnd() % (next + 2)) : labels[rnd() % labels.size()];
        CHECK_EQ(table.erase(k), ref_erase(ref, k));
      }
    }
    CHECK_EQ(table.items(), ref);
    CHECK_EQ(table.size(), ref.size());
    for (const auto &[k, v] : ref) {
      std::int64_t got = 0;
      CHECK(table.get(k, got));
      CHECK_EQ(got, v);
    }
    std::int64_t unused = 0;
    CHECK(!table.get(index_key(next + 5), unused));
  }
}

CORE_TEST("assembler.jump_table_index_targets_in_a_program_of_long_statements") {
  // "$n" names the program's word n (after a header of 3 words). Statements
  // of 1, 2 and 1 words: words 3, 4-5, 6; the end at 7.
  JumpTable table;
  std::int64_t word = -1;
  CHECK_EQ(table.index_word("$0", false, word), -1);  // no program laid out: the table decides
  table.begin_layout(3);
  table.add_statement(3, 1);
  table.add_statement(4, 2);
  table.add_statement(6, 1);
  table.end_layout(7);
  for (std::uint64_t n = 0; n < 4; ++n) table.set_index(n, static_cast<std::int64_t>(n));
  struct Row {
    const char *target;
    int rule;  // 1: names `word`, 0: refused, -1: the table decides
    std::int64_t word;
  };
  const Row rows[] = {
      {"$0", 1, 3}, {"$1", 1, 4}, {"$2", 0, 0},  {"$3", 1, 6},   {"$4", 1, 7},
      {"$5", 0, 0}, {".a", -1, 0}, {"$01", -1, 0}, {"$99999999999999999999", -1, 0},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.target);
    std::int64_t have = 0;
    const bool has_key = table.get(row.target, have);
    word = -1;
    const int rule = table.index_word(row.target, has_key, word);
    CHECK_EQ(rule, row.rule);
    if (rule == 1) CHECK_EQ(word, row.word);
  }
}
