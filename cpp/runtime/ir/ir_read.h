// The one rule by which C++ reads and writes the fields of IR objects, for
// every pass (rules, checkers, optimisers, translators, simulator) and for
// the IR classes' own members and texts (str(), rt::text_of, pack_into):
//
//   an object of one of the package's own classes itself (no user subclass),
//   whose class keeps the generic attribute look-up and finds nothing of the
//   field's name (no property, slot or class attribute put on it at run time),
//   is read and written straight in its instance dict; anything else through
//   the interpreter's attribute protocol.
//
// Both ways give the same value: when the class finds nothing of the name,
// getattr reads the instance dict. The class test is the interpreter's own
// type look-up; its answer is kept per class and field name on the class's
// TypeInfo (`field_reads`) while the class keeps its version tag, as the
// interpreter keeps its method cache, so a change of the class or of a base
// at run time (any attribute set or deleted, through any metaclass) is seen
// at the next read. The readers themselves are declared in ir.h (`field`,
// `find_field`, `set_field`); kinds and category bits come from the type
// cache (`type_info`, ir_kinds.h).
#pragma once

#include "runtime/ir/ir.h"

namespace velmora::rt {

// Whether field `name` of `o` is read from (and written to) its instance dict.
VELMORA_RT_API bool reads_dict(PyObject *o, PyObject *name);

}  // namespace velmora::rt
