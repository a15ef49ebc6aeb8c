// Tags numbered by their text, for the plain-data engines: exact str
// objects, equal texts get the same id. Numbering runs no Python code (a
// text's hash and equality are its own).
#pragma once

#include <vector>

#include "core/cmdforge/jump_link.h"
#include "module_state.h"
#include "runtime/py/text_ready.h"

namespace velmora::bind::cmdforge {

// True for an exact str whose text can be read in place (on interpreters
// that still have them, a string made the legacy way is not ready until
// asked, which may allocate).
inline bool numberable_text(PyObject *o) { return rt::ready_text(o); }

class TagIds {
 public:
  // The id of `tag` (numberable_text, held from now on), numbered anew when
  // its text is new.
  core::TagId add(PyObject *tag);
  std::size_t size() const { return held_.size(); }
  void clear();

 private:
  struct Slot {
    PyObject *key = nullptr;  // held in held_
    Py_hash_t hash = 0;
    core::TagId id = core::kNoTag;
  };
  std::size_t probe_for(PyObject *tag, Py_hash_t hash) const;
  void grow();
  std::vector<Slot> slots_;
  std::vector<py::object> held_;
};

}  // namespace velmora::bind::cmdforge
