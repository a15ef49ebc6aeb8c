// The class guard (runtime/py/class_guard.h) of each bound IR class, with
// the names it watches taken from the tables that describe the class: what
// the class and its bases define, its constructor's parameters (its record
// in core/ir/instructions.def), the fields every IR object carries that the
// passes read and the members passes dispatch (overhead, wait_time,
// duration, _check_attr, _pack_cmd). Every fast path that relies on an IR
// class being as the IR module made it (the rules' and checkers' filler
// records, the optimisers' and translator's own classes) asks it.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/ir/kinds.h"
#include "runtime/py/class_guard.h"
#include "runtime/py/export.h"

namespace velmora::rt {

// The bound class of kind k (borrowed, kept by the IR module; null before
// the module has bound it).
VELMORA_RT_API PyTypeObject *ir_class(ir::Kind k);

// Make the guard of every bound class: called by the IR module when it has
// made its classes, so that each guard keeps the class as the module made it.
VELMORA_RT_API void guard_ir_classes();

// The guard of the bound class of kind k (made by guard_ir_classes, or at
// its first use), kept for the process. Throws std::logic_error for a kind no
// class is bound for.
namespace detail {
// The guards made so far, by kind (null: not made yet); made by make_ir_class_guard.
VELMORA_RT_API extern const ClassGuard *ir_guards[static_cast<std::size_t>(ir::Kind::count)];
VELMORA_RT_API const ClassGuard &make_ir_class_guard(ir::Kind k);
}  // namespace detail
// (Inline: the passes ask it of every filler record they meet.)
inline const ClassGuard &ir_class_guard(ir::Kind k) {
  const auto i = static_cast<std::size_t>(k);
  if (i < std::size(detail::ir_guards) && detail::ir_guards[i]) return *detail::ir_guards[i];
  return detail::make_ir_class_guard(k);
}

// Whether the bound class of kind k is as the IR module made it.
inline bool ir_class_unchanged(ir::Kind k) { return ir_class_guard(k).unchanged(); }

}  // namespace velmora::rt
