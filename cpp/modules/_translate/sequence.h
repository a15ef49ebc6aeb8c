// The unfolded sequence the translator numbers and prints, over the objects
// of a list or over a pass program: each line is an object, or filler not
// made as an object (a record of the program, or filler the unfolding adds),
// whose text, length, word count and tag are known without making it. A
// filler line is made into its object only when something outside could see
// it (an error that names it, a user's get_longest_len, unfold_ir's result),
// exactly as it would have been made, with the tag it already has.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/pass_program.h"

namespace velmora::bind::translate {

using Ref = rt::PassProgram::Ref;

// An item of a list to unfold: an object, or a program record (obj empty).
struct Entry {
  py::object obj;
  Ref ref = rt::PassProgram::kNone;
};

struct SeqLine {
  py::object obj;                              // the object; empty for filler not made
  rules::Make what = rules::Make::nop;         // filler: what it is
  std::int64_t cycles = 0;                     // filler: a delay's width in cycles
  Ref ref = rt::PassProgram::kNone;            // filler: the program's record (none: the unfolding's own)
  py::object line;                             // the unfolding's filler: its owner's line, read when unfolded
  py::object tag;                              // the unfolding's filler: its tag, once it has one
};

class Sequence {
 public:
  // `carrier`: the program's carrier object (None for a list); kept alive here.
  Sequence(py::object carrier, rt::PassProgram *program) : carrier_(std::move(carrier)), program_(program) {}

  std::vector<SeqLine> lines;

  std::size_t size() const { return lines.size(); }
  bool is_filler(std::size_t i) const { return !lines[i].obj; }
  // The object of line i, made now for filler (its tag the line's tag, and the
  // map set by set_index_map as its index_map). Borrowed: held by the line.
  PyObject *object(std::size_t i);
  // The tag of line i: the object's field; a filler's own (drawn fresh when
  // first asked).
  py::object tag(std::size_t i);
  // Line i takes `tag` (the unfolding hands a label's tag on).
  void set_tag(std::size_t i, py::handle tag);
  // Line i holds `map` as its index_map (an object now, filler when made).
  void set_index_map(std::size_t i, py::handle map);
  // The objects of the lines (filler made), as a new list.
  py::list objects();

 private:
  py::object &filler_tag(std::size_t i);
  py::object carrier_;
  rt::PassProgram *program_;
  py::object index_map_;
  std::vector<py::object> record_tags_;    // by program handle: a record's tag
};

// The flat sequence of `top` (its members and filler, waits and labels
// left out, a branch label's tag handed on); `program` reads records and
// kept group lists (null for a list of objects).
void unfold_entries(const std::vector<Entry> &top, rt::PassProgram *program, Sequence &seq);

// The items of a list as entries (a snapshot).
std::vector<Entry> entries_of(PyObject *ir_list);
// The items of a program's list as entries (objects where the program has them).
std::vector<Entry> entries_of(rt::PassProgram &program, const rt::PassProgram::List &items);

// The program text of an unfolded sequence (gen_program's work, `self` the
// translator through which get_longest_len is called).
py::object gen_program(PyObject *self, Sequence &seq, PyObject *kernel);

// The unfolding's kind of an IR kind.
velmora::translate::Kind unfold_kind(rt::Kind kind);

}  // namespace velmora::bind::translate
