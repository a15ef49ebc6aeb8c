// The tag map of a program: each tag names the hardware index of the last
// line that carries it, the keys in the order of their first lines.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/_translate/translate.h"

namespace velmora::bind::translate {

class TagMap {
 public:
  // `tags`: the tag of every line, in order.
  explicit TagMap(std::vector<py::object> tags);

  // Fills `map` (emptied first) from the lines' hardware indices, and sets
  // notes[i] to the entry of line i's tag.
  void fill(PyObject *map, const std::vector<std::int64_t> &index, std::vector<std::int64_t> &notes);

 private:
  void fill_by_dict(PyObject *map, const std::vector<std::int64_t> &index, std::vector<std::int64_t> &notes);

  std::vector<py::object> tags_;
  // Every tag an exact str (the common case): the lines that share a tag are
  // found once, by the str's hash and text, with no Python code run; last_[i]
  // is the last line with line i's tag, first_[i] whether line i is its
  // first, hashes_[i] the hash of its tag (the map's insert uses it again).
  bool plain_ = false;
  std::vector<std::size_t> last_;
  std::vector<bool> first_;
  std::vector<Py_hash_t> hashes_;
};

}  // namespace velmora::bind::translate
