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

#include "core/irview/kinds.h"

namespace velmora::ir {

// The families of IR classes, in the order they are registered.
enum class InstructionFamily : std::uint8_t {
#define VELMORA_IR_FAMILY(family) family,
#include "core/ir/instructions.def"
  count
};
std::string_view family_name(InstructionFamily f) noexcept;

struct InstructionRecord {
  std::string_view name;
  irview::Kind kind;
  int export_pos;  // place in __all__, -1: not exported
  InstructionFamily family;
  std::string_view mnemonics;  // space-separated, "" for none
  const char *params;          // the constructor's parameters, "(...)"
  const char *doc;             // one-line docstring, or nullptr
};

inline constexpr InstructionRecord kInstructions[] = {
#define VELMORA_IR_CLASS(name, export, family, mnemonics, params, doc) \
  {#name, irview::Kind::name, export, InstructionFamily::family, mnemonics, params, doc},
#include "core/ir/instructions.def"
};
static_assert(std::size(kInstructions) + 1 == static_cast<std::size_t>(irview::Kind::count));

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
const InstructionRecord *record_of(irview::Kind k) noexcept;

// The mnemonics of a record, in the order written.
std::vector<std::string_view> mnemonics_of(const InstructionRecord &r);

// The assembler's row of a mnemonic, compared as the assembler reads it
// (lower-cased), or -1 when the assembler has none.
int assembler_row(std::string_view mnemonic);

// The first fault of a table, or "" when it is sound: names unique, the
// i-th record of kind i + 1, every place in __all__ given once and none left
// out (records and other names together), every family with a bind step in
// range, every mnemonic with an assembler row.
std::string table_fault(std::span<const InstructionRecord> records, std::span<const ModuleExport> others);

// The names of __all__ in order (of a sound table).
std::vector<std::string_view> export_names(std::span<const InstructionRecord> records,
                                           std::span<const ModuleExport> others);

}  // namespace velmora::ir
