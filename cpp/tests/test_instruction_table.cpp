// The IR instruction table: the table as built is sound (every class a kind
// in order, every place of __all__ given once, every printed mnemonic an
// assembler row), and each kind of fault in a table is found and named.
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "core/assembler/tables.h"
#include "core/ir/instruction_table.h"
#include "core/ir/kinds.h"

using velmora::ir::InstructionRecord;
using velmora::ir::kInstructions;
using velmora::ir::kOtherExports;
using velmora::ir::ModuleExport;
using velmora::ir::Kind;

namespace {
std::vector<InstructionRecord> table() { return {std::begin(kInstructions), std::end(kInstructions)}; }
std::vector<ModuleExport> others() { return {std::begin(kOtherExports), std::end(kOtherExports)}; }

InstructionRecord &named(std::vector<InstructionRecord> &t, std::string_view name) {
  return *std::find_if(t.begin(), t.end(), [&](const InstructionRecord &r) { return r.name == name; });
}
}  // namespace

CORE_TEST("ir_table.sound") {
  CHECK_EQ(velmora::ir::table_fault(kInstructions, kOtherExports), std::string());
}

CORE_TEST("ir_table.kinds_follow_the_records") {
  CHECK_EQ(std::size(kInstructions) + 1, static_cast<std::size_t>(Kind::count));
  for (std::size_t i = 0; i < std::size(kInstructions); ++i) {
    const InstructionRecord &r = kInstructions[i];
    CHECK_SCOPE(std::string(r.name));
    CHECK_EQ(static_cast<std::size_t>(r.kind), i + 1);
    CHECK_EQ(velmora::ir::kind_name(r.kind), r.name);
    CHECK(velmora::ir::kind_of_name(r.name) == r.kind);
    const InstructionRecord *found = velmora::ir::record_of(r.kind);
    CHECK(found != nullptr);
    if (found) CHECK_EQ(found->name, r.name);
  }
  CHECK(velmora::ir::kind_of_name("IRNoSuchClass") == Kind::none);
  CHECK(velmora::ir::kind_of_name("") == Kind::none);
  CHECK_EQ(velmora::ir::kind_name(Kind::none), std::string_view());
  CHECK_EQ(velmora::ir::kind_name(Kind::count), std::string_view());
  CHECK(velmora::ir::record_of(Kind::none) == nullptr);
  CHECK(velmora::ir::record_of(Kind::count) == nullptr);
}

CORE_TEST("ir_table.mnemonics_link_to_assembler_rows") {
  const auto &rows = velmora::asmb::rows();
  for (const InstructionRecord &r : kInstructions) {
    CHECK_SCOPE(std::string(r.name));
    for (std::string_view m : velmora::ir::mnemonics_of(r)) {
      const int row = velmora::ir::assembler_row(m);
      CHECK(row >= 0);
      if (row < 0) continue;
      std::string lower(m);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      CHECK_EQ(rows[static_cast<std::size_t>(row)].key, lower);
    }
  }
  struct Case {
    const char *mnemonic;
    const char *cls;  // nullptr: no row
  };
  const Case cases[] = {{"plyi", "PlyiAbi"}, {"plyic", "PlyicAbi"}, {"Fmai", "FmaiAbi"}, {"LOPIQ", "LopiqAbi"},
                        {"jali", "JaliAbi"}, {"none", nullptr},     {"plyi ", nullptr},  {"", nullptr},
                        {"trgc", nullptr}};
  for (const Case &c : cases) {
    CHECK_SCOPE(c.mnemonic);
    const int row = velmora::ir::assembler_row(c.mnemonic);
    if (!c.cls) {
      CHECK_EQ(row, -1);
    } else if (row < 0) {
      CHECK(row >= 0);
    } else {
      CHECK_EQ(std::string(rows[static_cast<std::size_t>(row)].cls), std::string(c.cls));
    }
  }
}

CORE_TEST("ir_table.mnemonic_lists") {
  struct Case {
    const char *text;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {{"", {}},
                        {"nop", {"nop"}},
                        {"lopi lopid lopit lopiq", {"lopi", "lopid", "lopit", "lopiq"}},
                        {" jali  beqi ", {"jali", "beqi"}}};
  for (const Case &c : cases) {
    CHECK_SCOPE(c.text);
    InstructionRecord r = kInstructions[0];
    r.mnemonics = c.text;
    CHECK_EQ(velmora::ir::mnemonics_of(r), c.want);
  }
}

// A class's text takes its mnemonic from its record at compile time.
static_assert(velmora::ir::mnemonic<Kind::IRDelay>() == "witi");
static_assert(velmora::ir::mnemonic<Kind::IRFrameAdd>() == "Fmai");
static_assert(velmora::ir::mnemonic<Kind::IRNativeLoop, 0>() == "lopi");
static_assert(velmora::ir::mnemonic<Kind::IRNativeLoop, 3>() == "lopiq");
static_assert(velmora::ir::record<Kind::IRNop>().name == "IRNop");

CORE_TEST("ir_table.nth_mnemonic") {
  struct Case {
    const char *list;
    std::size_t n;
    std::string_view want;
  };
  const Case cases[] = {{"", 0, ""},          {"nop", 0, "nop"},         {"nop", 1, ""},
                        {" jali  beqi ", 0, "jali"}, {" jali  beqi ", 1, "beqi"}, {" jali  beqi ", 2, ""},
                        {"   ", 0, ""},       {"lopi lopid lopit lopiq", 3, "lopiq"}};
  for (const Case &c : cases) {
    CHECK_SCOPE(std::string(c.list) + " #" + std::to_string(c.n));
    CHECK_EQ(velmora::ir::nth_mnemonic(c.list, c.n), c.want);
  }
  // every record: the n-th mnemonic is the n-th of its list, then none
  for (const InstructionRecord &r : kInstructions) {
    CHECK_SCOPE(std::string(r.name));
    const auto list = velmora::ir::mnemonics_of(r);
    for (std::size_t i = 0; i < list.size(); ++i) CHECK_EQ(velmora::ir::nth_mnemonic(r.mnemonics, i), list[i]);
    CHECK_EQ(velmora::ir::nth_mnemonic(r.mnemonics, list.size()), std::string_view());
  }
}

CORE_TEST("ir_table.export_order") {
  const auto names = velmora::ir::export_names(kInstructions, kOtherExports);
  std::size_t exported = std::size(kOtherExports);
  for (const InstructionRecord &r : kInstructions) exported += r.export_pos >= 0;
  CHECK_EQ(names.size(), exported);
  for (std::size_t i = 0; i < names.size(); ++i) CHECK(!names[i].empty());
  // each name at its place (a new record at the next free place goes last)
  for (const InstructionRecord &r : kInstructions)
    if (r.export_pos >= 0 && static_cast<std::size_t>(r.export_pos) < names.size())
      CHECK_EQ(names[static_cast<std::size_t>(r.export_pos)], r.name);
  for (const ModuleExport &e : kOtherExports) CHECK_EQ(names[static_cast<std::size_t>(e.export_pos)], e.name);
  CHECK_EQ(names.front(), std::string_view("AssemblyError"));
  // the two branch helpers are classes of the module but no exports
  for (std::string_view hidden : {"IRJumpConditional", "IRJumpInside"})
    CHECK(std::find(names.begin(), names.end(), hidden) == names.end());
}

CORE_TEST("ir_table.faults_are_named") {
  struct Case {
    const char *what;
    std::function<void(std::vector<InstructionRecord> &, std::vector<ModuleExport> &)> spoil;
    std::string fault;
  };
  // the places as the table has them now, so that a new record changes no case
  const int n = static_cast<int>(velmora::ir::export_names(kInstructions, kOtherExports).size());
  const std::string past = std::to_string(n + 1);
  auto place_of = [](std::string_view name) {
    auto t = table();
    return std::to_string(named(t, name).export_pos);
  };
  const Case cases[] = {
      {"two records of a class", [](auto &t, auto &) { named(t, "IRStop").name = "IRNop"; },
       "IRNop: the class has two records"},
      {"kind out of order", [](auto &t, auto &) { std::swap(named(t, "IRNop").kind, named(t, "IRStop").kind); },
       "IRNop: its kind is not its place in the table"},
      {"unknown mnemonic", [](auto &t, auto &) { named(t, "IRPlayImm").mnemonics = "plyi trgc"; },
       "IRPlayImm: the assembler has no instruction \"trgc\""},
      {"place taken twice", [](auto &t, auto &) { named(t, "IRStop").export_pos = named(t, "IRNop").export_pos; },
       "IRStop: place " + place_of("IRNop") + " in __all__ is taken by IRNop"},
      {"place outside __all__", [n](auto &t, auto &) { named(t, "IRJumpInside").export_pos = n + 1; },
       "IRJumpInside: place " + past + " in __all__ is outside 0 to " + std::to_string(n)},
      {"a gap left in __all__", [n](auto &t, auto &) { named(t, "IRStop").export_pos = n + 1; },
       "IRStop: place " + past + " in __all__ is outside 0 to " + std::to_string(n - 1)},
      {"other export on a class's place", [](auto &, auto &o) { o[0].export_pos = 2; },
       "AssemblyError: place 2 in __all__ is taken by IRBase"},
      {"other export named as a class", [](auto &, auto &o) { o[1].name = "IRFrame"; },
       "IRFrame: the name is both a class and another export"},
      {"no parameter text", [](auto &t, auto &) { named(t, "IRDelay").params = "width"; },
       "IRDelay: the parameters are no \"(...)\" text"},
      {"unnamed record", [](auto &t, auto &) { t[3].name = ""; }, "record 3 has no class name"},
      {"no docstring", [](auto &t, auto &) { named(t, "IRWait").doc = nullptr; },
       "IRWait: the record has no docstring"},
      {"empty docstring", [](auto &t, auto &) { named(t, "PreIR").doc = ""; }, "PreIR: the record has no docstring"},
  };
  for (const Case &c : cases) {
    CHECK_SCOPE(c.what);
    auto t = table();
    auto o = others();
    c.spoil(t, o);
    CHECK_EQ(velmora::ir::table_fault(t, o), c.fault);
  }
}
