// The record of a syntax tree taken for the hand-off (tree_handoff.h): its
// objects in walk order, each held, with what is checked of it later. Taken
// by walking a tree just parsed, or filled while a tree is made from the
// record of an earlier parse (parse_cache.h).
#pragma once

#include <Python.h>

#include <cstdint>
#include <unordered_map>
#include <vector>
#include "runtime/py/dict_version.h"

namespace velmora::bind::kernel {

// The instance dict of a node of a parsed tree, as a new reference, when it
// is an exact dict (a parse makes no other); null otherwise, with no error set.
inline PyObject *node_dict(PyObject *o) {
  PyObject *d = PyObject_GenericGetDict(o, nullptr);
  if (!d) {
    PyErr_Clear();
    return nullptr;
  }
  if (!PyDict_CheckExact(d)) {
    Py_DECREF(d);
    return nullptr;
  }
  return d;
}

enum class StepKind : std::uint8_t {
  Shared,  // an object every parse gives the same (None, a small int, an interned text, an operator node)
  Fresh,   // a value the parse made for this tree alone
  Node,    // a syntax-tree node with fields: its dict follows
  Dict,    // a node's dict: its keys and values follow
  List,    // a list of the tree: its items follow
};

// One object of the tree as recorded: the object (one strong reference while
// recorded) and, with its kind in the low bits, what else is checked of it:
// a node's class, a list's size, the key layout of a node's dict.
struct Step {
  PyObject *obj;
  std::uintptr_t extra;
  StepKind kind() const { return static_cast<StepKind>(extra & 7u); }
};

inline std::uintptr_t with_kind(std::uintptr_t value, StepKind kind) { return (value << 3) | static_cast<std::uintptr_t>(kind); }

// The record of a tree: its objects in walk order and the key sequences its
// node dicts have (a handful, shared by the many nodes of one class).
struct TreeRecord {
  std::vector<Step> steps;
  std::vector<std::vector<PyObject *>> layouts;  // each key one strong reference
  std::unordered_map<PyTypeObject *, std::vector<std::size_t>> layouts_of;
  // Filled when the record is complete (seal_record): the number of steps of
  // each step's subtree (itself included), and each dict's version tag then
  // (0 for other steps, or where the interpreter has none to read).
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint64_t> versions;
  bool sealed = false;  // sizes and versions filled
  TreeRecord() = default;
  TreeRecord(const TreeRecord &) = delete;
  TreeRecord &operator=(const TreeRecord &) = delete;
  ~TreeRecord() {
    for (Step &s : steps) Py_XDECREF(s.obj);
    for (auto &keys : layouts)
      for (PyObject *k : keys) Py_DECREF(k);
  }
};

}  // namespace velmora::bind::kernel
