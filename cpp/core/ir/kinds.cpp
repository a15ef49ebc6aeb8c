/*
 * Maps kinds to class names and back through one array built from instructions.def, the same list
 * that numbers the enum, so a kind's value is its index in the array.
 */
#include "core/ir/kinds.h"

#include <array>

namespace velmora::ir {

namespace {
constexpr std::array<std::string_view, static_cast<std::size_t>(Kind::count)> kNames = {
    "",
#define VELMORA_IR_CLASS(name, export, family, mnemonics, params, doc) #name,
#include "core/ir/instructions.def"
};
}  // namespace

std::string_view kind_name(Kind k) noexcept {
  const auto i = static_cast<std::size_t>(k);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

Kind kind_of_name(std::string_view name) noexcept {
  // Slot 0 is the empty name of Kind::none, which the final return already covers.
  for (std::size_t i = 1; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Kind>(i);
  return Kind::none;
}

}  // namespace velmora::ir
