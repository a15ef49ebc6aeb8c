// One parse where nobody can tell: the syntax tree that a kernel's
// construction parses is handed to the compile that follows it, in place of
// parsing the same text again, when no user code could tell the two apart.
//
// The hand-off is armed only by the entry points that build a kernel and
// compile it at once (form_kernel, the decorator's call), for their one
// kernel; it holds the tree no longer than that call. It is taken only when:
// - `ast.parse` as the kernel's namespace binds it now is the interpreter's
//   own, unchanged (its code, defaults, globals and the names it reads), and
//   nothing watches a parse (no audit hook, trace or profile function, no
//   monitoring tool);
// - the compile parses the very text object the construction parsed;
// - the kernel's `top_node` is that tree, nobody but the kernel holds it or any
//   object in it, and every node, list and value is the one the parse made
//   (checked against a record of the tree taken right after the parse).
// Anything else parses again, as every compile otherwise does.
#pragma once

#include <pybind11/pybind11.h>

#include "tree_record.h"

namespace velmora::bind::kernel {

namespace py = pybind11;

// Takes note of `ast.parse` and what it reads as the interpreter has them
// (called once, when the module loads).
void keep_parse_baseline();

// How many compiles took their construction's tree (for tests and benchmarks).
long long trees_handed();

// The parse of the kernel's source text: `ast.parse` as the kernel module's
// `ast` binding gives it at this moment.
py::object parse_source(py::handle source);

// Armed for the lifetime of the object, on this thread, for the kernel built
// and compiled inside it; releases whatever it still holds when it ends.
class TreeHandoff {
 public:
  TreeHandoff();
  ~TreeHandoff();
  TreeHandoff(const TreeHandoff &) = delete;
  TreeHandoff &operator=(const TreeHandoff &) = delete;

  struct Offer;

 private:
  TreeHandoff *outer_;
  Offer *offer_ = nullptr;
  friend bool tree_wanted();
  friend void offer_tree(PyObject *, PyObject *, PyObject *);
  friend py::object take_tree(PyObject *, PyObject *);
  friend py::object parse_and_offer(py::handle, py::handle);
};

// What a parse makes of an object found in its tree: one every parse gives
// the same (None, a small int, an interned text, a context node such as Load),
// a value made for this tree alone, a node with fields, or a list; false for
// anything a parse does not make.
bool parsed_kind(PyObject *o, StepKind &kind);

// The construction's parse of `self`'s text: parse_source, its tree offered
// to the compile that follows when a hand-off is armed and free and the parse
// unwatched.
py::object parse_and_offer(py::handle self, py::handle source);

// Whether a parse now runs the interpreter's own `ast.parse` and nothing
// watches it.
bool parse_unwatched();

// Whether a construction about to parse should offer its tree: a hand-off is
// armed and free, and the parse is unwatched.
bool tree_wanted();

// The construction of `self` parsed `text` into `tree` (call right after the
// parse, before anything else runs): kept for the compile when a hand-off is
// armed and free.
void offer_tree(PyObject *self, PyObject *text, PyObject *tree);

// The compile of `self` is about to parse `text`: the construction's tree when
// parsing again could not be told from it, else a null object. The offer is
// used up either way.
py::object take_tree(PyObject *self, PyObject *text);

}  // namespace velmora::bind::kernel
