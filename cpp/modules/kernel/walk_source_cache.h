// The code object of an expression node printed back to source text: the
// text is made by astor's to_source of the kernel module's namespace and
// compiled for evaluation; both are kept per tree structure, so the same
// expression evaluated again (an unrolled loop body) is printed once.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace velmora::bind::kernel {

namespace py = pybind11;

// The compiled expression of `node`. The entry is found by the node's whole
// structure (node classes, field values, constants by type and bits), so a
// node changed in place or a copy finds the entry of what it holds now; a
// tree with a class or value outside the plain syntax-tree ones, or a
// to_source that is not astor's own, is printed afresh every time. What is
// kept follows the printer: a change of astor's to_source (its code or
// defaults) or of its SourceGenerator class (rebound, or the class or a base
// changed) drops every kept code.
py::object expression_code(py::handle node);

// The compiled text of the call `node` (`ov.name(...)`) with its function
// the bare name (`name(...)`), as the pre-call step's copy prints, kept by
// the call's own structure; `bare_copy` makes that copy when the text must
// be printed. When every argument is a plain immutable constant or a plain
// name, and the code names nothing else, `args` holds the arguments the code
// always hands `name` and `names` the name read at every other position (the
// call then needs no evaluation of the text). A null code when the tree
// cannot be kept (the caller then goes the long way: the copy, printed
// afresh).
// The most arguments a bare call's plan holds.
inline constexpr Py_ssize_t kMaxPlainArgs = 16;
struct BareCall {
  py::object code;
  py::object name;
  py::object args;   // a tuple, or null
  py::object names;  // a tuple as long: None for a constant, else the name read
};
BareCall bare_call_code(py::handle node, py::handle name, const std::function<py::object()> &bare_copy);

// While one is alive (a compile-time loop unrolls), a node evaluated again
// finds its code and its bare call by identity when every node and list of
// its tree still holds what its key was made from; the memo is emptied when
// the outermost scope ends.
class LoopMemoScope {
 public:
  LoopMemoScope();
  ~LoopMemoScope();
  LoopMemoScope(const LoopMemoScope &) = delete;
  LoopMemoScope &operator=(const LoopMemoScope &) = delete;
};

// The bare call found for `node` while a loop unrolls, when its memo entry
// still holds: every node of its tree has its class (unchanged since: the
// class's version tag), its dict unchanged, every list the same items. The
// call's shape then stands as it was checked when the entry was made (`ov.`
// or `orvix.` with the name `out.name`, no keywords), with no look-up on the
// nodes.
bool loop_bare_call(py::handle node, BareCall &out);

// The global names a code object reads (its `co_names`, a tuple of texts).
py::object names_of_code(PyObject *code);

// Whether a type is one of the syntax-tree classes of the `ast` module itself.
bool plain_node_type(PyTypeObject *t);

}  // namespace velmora::bind::kernel
