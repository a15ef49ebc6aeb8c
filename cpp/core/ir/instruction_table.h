// The instruction table of the IR module as data: one record per IR class
// (core/ir/instructions.def), the module's other exported names, the link
// from a mnemonic to the assembler's row, and the soundness test the IR
// module runs on the table when it loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ir/kinds.h"

namespace velmora::ir {

// The families of IR classes, in the order they are registered.
enum class InstructionFamily : std::uint8_t {
#define VELMORA_IR_FAMILY(family) family,
#include "core/ir/instructions.def"
  count
};
std::string_view family_name(InstructionFamily f) noexcept;

struct InstructionRecord {
  std::string_view name;       // the class name (a whole literal: name.data() ends in a null)
  ir::Kind kind;
  int export_pos;  // place in __all__, -1: not exported
  InstructionFamily family;
  std::string_view mnemonics;  // space-separated, "" for none
  const char *params;          // the constructor's parameters, "(...)"
  const char *doc;             // the class's one-line docstring
};

inline constexpr InstructionRecord kInstructions[] = {
#define VELMORA_IR_CLASS(name, export, family, mnemonics, params, doc) \
  {#name, ir::Kind::name, export, InstructionFamily::family, mnemonics, params, doc},
#include "core/ir/instructions.def"
};
static_assert(std::size(kInstructions) + 1 == static_cast<std::size_t>(ir::Kind::count));

// The n-th word (0-based) of a space-separated mnemonic list, "" when the
// list has fewer words.
constexpr std::string_view nth_mnemonic(std::string_view list, std::size_t n) noexcept {
  std::size_t i = 0;
  for (;;) {
    while (i < list.size() && list[i] == ' ') ++i;
    if (i == list.size()) return {};
    std::size_t end = list.find(' ', i);
    if (end == std::string_view::npos) end = list.size();
    if (n == 0) return list.substr(i, end - i);
    --n;
    i = end;
  }
}

// The record of kind K, at compile time (a kind without one does not compile).
template <ir::Kind K>
consteval const InstructionRecord &record() {
  static_assert(K != ir::Kind::none && K < ir::Kind::count, "no IR class has this kind");
  constexpr const InstructionRecord &r = kInstructions[static_cast<std::size_t>(K) - 1];
  static_assert(r.kind == K, "the records are not in the order of their kinds");
  return r;
}

// The n-th mnemonic of kind K's record, at compile time: a class's text takes
// its mnemonic from here, so its record is the one place a mnemonic is written
// (`mnemonic<Kind::IRDelay>()` is "witi", `mnemonic<Kind::IRNativeLoop, 2>()`
// "lopit"). Asking for a mnemonic the record does not list does not compile.
template <ir::Kind K, std::size_t N = 0>
consteval std::string_view mnemonic() {
  constexpr std::string_view m = nth_mnemonic(record<K>().mnemonics, N);
  static_assert(!m.empty(), "the record of this kind lists no such mnemonic");
  return m;
}

// A name of __all__ that is no IR class.
struct ModuleExport {
  std::string_view name;
  int export_pos;
};

inline constexpr ModuleExport kOtherExports[] = {
#define VELMORA_IR_EXPORT(name, export) {#name, export},
#include "core/ir/instructions.def"
};

// The record of a kind (nullptr for Kind::none and out-of-range values).
const InstructionRecord *record_of(ir::Kind k) noexcept;

// The mnemonics of a record, in the order written (nth_mnemonic 0, 1, ...).
std::vector<std::string_view> mnemonics_of(const InstructionRecord &r);

// The assembler's row of a mnemonic, compared as the assembler reads it
// (lower-cased), or -1 when the assembler has none.
int assembler_row(std::string_view mnemonic);

// The first fault of a table, or "" when it is sound: names unique, the
// i-th record of kind i + 1, every place in __all__ given once and none left
// out (records and other names together), every family with a bind step in
// range, a parameter text and a docstring in every record, every mnemonic
// with an assembler row.
std::string table_fault(std::span<const InstructionRecord> records, std::span<const ModuleExport> others);

// The names of __all__ in order (of a sound table).
std::vector<std::string_view> export_names(std::span<const InstructionRecord> records,
                                           std::span<const ModuleExport> others);

}  // namespace velmora::ir
