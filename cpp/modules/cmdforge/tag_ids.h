// Tags numbered by their text, for the plain-data engines: exact str
// objects, equal texts get the same id. Numbering runs no Python code (a
// text's hash and equality are its own).
#pragma once

#include <vector>

#include "core/cmdforge/jump_link.h"
#include "module_state.h"

namespace velmora::bind::cmdforge {

class TagIds {
 public:
  // The id of `tag` (an exact str, held from now on), numbered anew when
  // its text is new.
  core::TagId add(PyObject *tag);
  // The id of `tag` (an exact str), kNoTag when no equal text was added.
  core::TagId find(PyObject *tag) const;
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

// True when a and b (exact str) hold the same text.
bool same_text(PyObject *a, PyObject *b);

}  // namespace velmora::bind::cmdforge
