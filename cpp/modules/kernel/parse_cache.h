// Texts parsed before: the syntax tree of a kernel text the interpreter's own
// `ast.parse` has parsed twice in this process (it is recorded at its second
// parse) is made again from a record of it, object for object as a parse
// makes it, instead of running the parser.
//
// Used only where a parse and the copy cannot be told apart (parse_source in
// tree_handoff.cpp asks parse_unwatched first): the interpreter's own
// `ast.parse`, unchanged, and nothing watching it. A text is recorded only
// when its parse could not have warned (no backslash, every number literal
// plain decimal and not run into a name) and its tree holds nothing but what
// a parse makes: nodes of the ast module's classes, lists, None, booleans,
// texts, numbers and bytes. Each copy is new: new nodes and lists, new values
// wherever a parse makes new ones (a float, a text that is not interned), the
// very objects a parse shares (an interned name, a small int, a context node
// such as Load). A node's dict is the one a parse gives: a copy of a dict of
// its keys in the parse's order with the values set (public dict API), or,
// where such a copy would differ in size, its fields set by the generic
// attribute store as the parse sets them; a node class that has since gained
// a data descriptor for a field (or an attribute hook) makes the text parse
// again.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind::kernel {

namespace py = pybind11;

struct TreeRecord;  // tree_record.h

// A new tree for `text` (an exact str) from the record of an earlier parse,
// or a null object when there is none or the record cannot be used now. When
// `handoff` is given (empty), the new tree's objects are noted in it as the
// hand-off's record of a tree just parsed notes them.
py::object tree_from_record(PyObject *text, TreeRecord *handoff = nullptr);

// Records the tree a parse of `text` (an exact str) has just made (call right
// after the parse, before any other code runs), when the text qualifies.
void record_parse(PyObject *text, PyObject *tree);

// How many trees were made from a record (tests and benchmarks).
long long trees_from_records();

}  // namespace velmora::bind::kernel
