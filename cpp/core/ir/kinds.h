// What a pass knows about an IR object without the interpreter: its
// structural categories (bits) and its kind (the IR class it is, or derives
// from). Pure C++; the runtime fills both from its type cache.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::ir {

// ---- structural categories ---------------------------------------------------
// A class's bits are those of every category it derives from; kIR is set for
// every IR object, and no bit for anything else.
enum Cat : std::uint32_t {
  kPre = 1u << 0,
  kUnfix = 1u << 1,
  kFix = 1u << 2,
  kLoadDDR = 1u << 3,
  kOverlap = 1u << 4,
  kHalfPre = 1u << 5,
  kFake = 1u << 6,
  kSimulation = 1u << 7,
  kReconstitution = 1u << 8,
  kJumpImm = 1u << 9,
  kIR = 1u << 30,
};

// ---- kinds -------------------------------------------------------------------
// One id per IR class of the IR module, in the module's order (one per record
// of core/ir/instructions.def). An object of a user's subclass has the kind of
// the IR class it derives from (and is not `rt::exact`); a class that
// combines categories with one IR class has that class's kind (the first
// listed when it combines categories only).
enum class Kind : std::uint8_t {
  none = 0,  // not an IR object
#define VELMORA_IR_CLASS(name, export, family, mnemonics, params, doc) name,
#include "core/ir/instructions.def"
  count
};

// The class name of a kind ("" for none), and the kind of a class name
// (Kind::none for a name that is no IR class).
std::string_view kind_name(Kind k) noexcept;
Kind kind_of_name(std::string_view name) noexcept;

}  // namespace velmora::ir
