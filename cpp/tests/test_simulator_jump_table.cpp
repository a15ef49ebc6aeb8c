// The jump table on plain identities: positions by index or given, the later
// of two occurrences kept, a missing key, entries in first-occurrence order.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "core/simulator/jump_table.h"

using namespace velmora::simulator;

namespace {
using Entries = std::vector<std::pair<JumpTable::Key, std::int64_t>>;
}  // namespace

CORE_TEST("simulator.jump_table_finds_each_instruction") {
  struct Row {
    std::string name;
    std::vector<JumpTable::Key> keys;
    std::vector<std::int64_t> positions;
    JumpTable::Key probe;
    std::int64_t found;
    Entries entries;
  };
  const Row rows[] = {
      {"each at its index", {11, 22, 33}, {}, 22, 1, {{11, 0}, {22, 1}, {33, 2}}},
      {"an instruction twice keeps its later position", {11, 22, 11}, {}, 11, 2, {{11, 2}, {22, 1}}},
      {"a missing key gives the fallback", {11, 22}, {}, 99, -5, {{11, 0}, {22, 1}}},
      {"given positions", {7, 8}, {40, 3}, 7, 40, {{7, 40}, {8, 3}}},
      {"given positions, a key twice", {7, 8, 7}, {40, 3, 1}, 7, 1, {{7, 1}, {8, 3}}},
      {"an empty program", {}, {}, 1, -5, {}},
  };
  for (const Row &row : rows) {
    CHECK_SCOPE(row.name);
    JumpTable t;
    t.fill(row.keys, row.positions);
    CHECK_EQ(t.empty(), row.keys.empty());
    CHECK_EQ(t.find(row.probe, -5), row.found);
    CHECK_EQ(t.entries(), row.entries);
  }
}

CORE_TEST("simulator.jump_table_refill_and_refusal") {
  JumpTable t;
  t.fill({1, 2, 3});
  CHECK_EQ(t.find(3, -1), std::int64_t{2});  // built now
  t.fill({3, 1});                              // a new program: the old table is gone
  CHECK_EQ(t.find(3, -1), std::int64_t{0});
  CHECK_EQ(t.find(2, -1), std::int64_t{-1});
  CHECK_THROWS(std::invalid_argument, t.fill({1, 2}, {5}));
  CHECK_EQ(t.find(1, -1), std::int64_t{1});  // unchanged by the refused fill
  t.clear();
  CHECK(t.empty());
  CHECK_EQ(t.find(1, -1), std::int64_t{-1});
}
