/*
 * Looks up records and family names by index, splits mnemonic lists, and tests the table against
 * itself and the assembler's rows. table_fault returns the first fault it meets as a message,
 * taking the records first and the other exports after them. export_names lays the names out by
 * position and reports nothing, so it depends on a table that has passed that test.
 */
#include "core/ir/instruction_table.h"

#include <array>
#include <unordered_set>

#include "core/assembler/tables.h"

namespace velmora::ir {

namespace {
constexpr std::array<std::string_view, static_cast<std::size_t>(InstructionFamily::count)> kFamilyNames = {
#define VELMORA_IR_FAMILY(family) #family,
#include "core/ir/instructions.def"
};

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::string_view family_name(InstructionFamily f) noexcept {
  const auto i = static_cast<std::size_t>(f);
  return i < kFamilyNames.size() ? kFamilyNames[i] : std::string_view();
}

// Both bounds are needed: Kind::none would index before the first record and Kind::count past the
// last.
const InstructionRecord *record_of(ir::Kind k) noexcept {
  const auto i = static_cast<std::size_t>(k);
  return i >= 1 && i <= std::size(kInstructions) ? &kInstructions[i - 1] : nullptr;
}

std::vector<std::string_view> mnemonics_of(const InstructionRecord &r) {
  std::vector<std::string_view> out;
  // out.size() is the number of words found so far and so the index of the next one. The views
  // point into the record's own text; nothing is copied.
  for (std::string_view m = nth_mnemonic(r.mnemonics, 0); !m.empty(); m = nth_mnemonic(r.mnemonics, out.size()))
    out.push_back(m);
  return out;
}

int assembler_row(std::string_view mnemonic) {
  const std::string key = lower(mnemonic);
  const std::vector<asmb::Row> &rows = asmb::rows();
  // The index counts rows of every kind, not just instructions, so the caller can use it directly
  // in asmb::rows().
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind == asmb::Kind::instr && rows[i].key == key) return static_cast<int>(i);
  return -1;
}

std::string table_fault(std::span<const InstructionRecord> records, std::span<const ModuleExport> others) {
  // There are exactly as many places as exported names. As each name must take a free place within
  // that range, no gap can be left: three names have to fill 0, 1 and 2, and a name at 3 is
  // reported as outside.
  const std::size_t n_exports = others.size() + [&] {
    std::size_t n = 0;
    for (const InstructionRecord &r : records) n += r.export_pos >= 0;
    return n;
  }();
  std::vector<std::string_view> place(n_exports);
  auto take_place = [&](std::string_view name, int pos) -> std::string {
    if (pos < 0 || static_cast<std::size_t>(pos) >= n_exports)
      return std::string(name) + ": place " + std::to_string(pos) + " in __all__ is outside 0 to " +
             std::to_string(n_exports - 1);
    if (!place[static_cast<std::size_t>(pos)].empty())
      return std::string(name) + ": place " + std::to_string(pos) + " in __all__ is taken by " +
             std::string(place[static_cast<std::size_t>(pos)]);
    place[static_cast<std::size_t>(pos)] = name;
    return {};
  };
  // One set serves the records and the other exports, so a name used in both groups is caught as
  // well.
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const InstructionRecord &r = records[i];
    if (r.name.empty()) return "record " + std::to_string(i) + " has no class name";
    if (!names.insert(r.name).second) return std::string(r.name) + ": the class has two records";
    // record_of and the compile-time lookups index by kind - 1, so a record out of order would be
    // returned for the wrong class.
    if (static_cast<std::size_t>(r.kind) != i + 1)
      return std::string(r.name) + ": its kind is not its place in the table";
    if (static_cast<std::size_t>(r.family) >= static_cast<std::size_t>(InstructionFamily::count))
      return std::string(r.name) + ": no such family";
    if (!r.params || r.params[0] != '(') return std::string(r.name) + ": the parameters are no \"(...)\" text";
    if (!r.doc || !r.doc[0]) return std::string(r.name) + ": the record has no docstring";
    if (r.export_pos >= 0)
      if (std::string f = take_place(r.name, r.export_pos); !f.empty()) return f;
    for (std::string_view m : mnemonics_of(r))
      if (assembler_row(m) < 0)
        return std::string(r.name) + ": the assembler has no instruction \"" + std::string(m) + "\"";
  }
  for (const ModuleExport &e : others) {
    if (!names.insert(e.name).second) return std::string(e.name) + ": the name is both a class and another export";
    if (std::string f = take_place(e.name, e.export_pos); !f.empty()) return f;
  }
  return {};
}

std::vector<std::string_view> export_names(std::span<const InstructionRecord> records,
                                           std::span<const ModuleExport> others) {
  // The size is an upper bound, because records with position -1 take no place; the resize below
  // trims it to the names placed. This needs positions without gaps: two names at 0 and 2 would
  // give n = 2 and lose the second.
  std::vector<std::string_view> out(others.size() + records.size());
  std::size_t n = 0;
  auto put = [&](std::string_view name, int pos) {
    if (pos < 0) return;
    const auto p = static_cast<std::size_t>(pos);
    if (p >= out.size()) return;
    out[p] = name;
    ++n;
  };
  for (const InstructionRecord &r : records) put(r.name, r.export_pos);
  for (const ModuleExport &e : others) put(e.name, e.export_pos);
  out.resize(n);
  return out;
}

}  // namespace velmora::ir
