// The tag map of a program (see tag_map.h). Tags that are all exact str are
// matched by their hash and text in C++; any other tag (a user's object, whose
// __hash__ and __eq__ run) is matched by the map itself, line by line.
#include "modules/_translate/tag_map.h"

#include <cstdint>
#include <cstring>

namespace velmora::bind::translate {

namespace {

// The line position a map value holds while the map is made: an exact int
// below `limit`, else SIZE_MAX (a value put there by anything else).
std::size_t line_position(PyObject *value, std::size_t limit) {
  if (!PyLong_CheckExact(value)) return SIZE_MAX;
  const std::size_t p = PyLong_AsSize_t(value);
  if (p == static_cast<std::size_t>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return SIZE_MAX;
  }
  return p < limit ? p : SIZE_MAX;
}

// Whether two exact str objects hold the same text (compact strs of one text
// have one kind and the same code units).
bool same_text(PyObject *a, PyObject *b) {
  if (a == b) return true;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}


}  // namespace

TagMap::TagMap(std::vector<py::object> tags) : tags_(std::move(tags)) {
  const std::size_t n = tags_.size();
  hashes_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject *t = tags_[i].ptr();
    if (!PyUnicode_CheckExact(t)) return;
    hashes_[i] = PyObject_Hash(t);  // an exact str's own hash: no Python code runs
    if (hashes_[i] == -1) throw py::error_already_set();
  }
  if (n >= UINT32_MAX) return;  // the map matches them
  // One open-addressed table of line positions, made at full size (at least
  // twice the lines), each slot the latest line of its tag so far.
  constexpr std::uint32_t kEmpty = UINT32_MAX;
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  std::vector<std::uint32_t> latest(size, kEmpty);
  std::vector<std::size_t> next_same(n, SIZE_MAX);
  first_.assign(n, false);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t slot = static_cast<std::size_t>(hashes_[i]) & mask;
    while (latest[slot] != kEmpty &&
           !(hashes_[latest[slot]] == hashes_[i] && same_text(tags_[latest[slot]].ptr(), tags_[i].ptr())))
      slot = (slot + 1) & mask;
    std::uint32_t &held = latest[slot];
    if (held == kEmpty) {
      first_[i] = true;
    } else {
      next_same[held] = i;
    }
    held = static_cast<std::uint32_t>(i);
  }
  last_.resize(n);
  for (std::size_t i = n; i-- > 0;) last_[i] = next_same[i] == SIZE_MAX ? i : last_[next_same[i]];
  plain_ = true;
}

void TagMap::fill(PyObject *map, const std::vector<std::int64_t> &index, std::vector<std::int64_t> &notes) {
  if (!plain_) return fill_by_dict(map, index, notes);
  if (PyDict_Size(map) != 0) PyDict_Clear(map);
  const std::size_t n = tags_.size();
  notes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    notes[i] = index[last_[i]];
    if (!first_[i]) continue;
    py::object value = py::int_(notes[i]);
    if (PyDict_SetItem(map, tags_[i].ptr(), value.ptr()) < 0) throw py::error_already_set();
  }
}

// The map first holds each tag's line position (a line whose tag is already
// there names the line before it with that tag), and then the index of that
// line: lines are found by position, never by the identity of an index value
// (equal small ints are one object).
void TagMap::fill_by_dict(PyObject *map, const std::vector<std::int64_t> &index, std::vector<std::int64_t> &notes) {
  const std::size_t n = tags_.size();
  std::vector<std::size_t> next_same(n, SIZE_MAX);
  notes.resize(n);
  if (PyDict_Size(map) != 0) PyDict_Clear(map);
  for (std::size_t i = 0; i < n; ++i) {
    py::object position = py::int_(i);
    PyObject *found = PyDict_SetDefault(map, tags_[i].ptr(), position.ptr());
    if (!found) throw py::error_already_set();
    if (found == position.ptr()) continue;
    if (const std::size_t before = line_position(found, i); before != SIZE_MAX) next_same[before] = i;
    if (PyDict_SetItem(map, tags_[i].ptr(), position.ptr()) < 0) throw py::error_already_set();
  }
  py::object entries = py::reinterpret_steal<py::object>(PyDict_Items(map));
  if (!entries) throw py::error_already_set();
  for (Py_ssize_t e = 0; e < PyList_GET_SIZE(entries.ptr()); ++e) {
    PyObject *pair = PyList_GET_ITEM(entries.ptr(), e);
    const std::size_t line = line_position(PyTuple_GET_ITEM(pair, 1), n);
    if (line == SIZE_MAX) throw py::value_error("the tag map changed while the program was numbered");
    py::object value = py::int_(index[line]);
    if (PyDict_SetItem(map, PyTuple_GET_ITEM(pair, 0), value.ptr()) < 0) throw py::error_already_set();
  }
  for (std::size_t i = n; i-- > 0;) notes[i] = next_same[i] == SIZE_MAX ? index[i] : notes[next_same[i]];
}

}  // namespace velmora::bind::translate
