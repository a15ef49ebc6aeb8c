// The tag map of a program (see tag_map.h). Tags that are all str are
// matched by their text in C++; any other tag (a user's object, whose
// __hash__ and __eq__ run) is matched by the map itself, line by line.
#include "modules/_translate/tag_map.h"

#include <string_view>
#include <unordered_map>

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

}  // namespace

TagMap::TagMap(std::vector<py::object> tags) : tags_(std::move(tags)) {
  const std::size_t n = tags_.size();
  std::vector<std::string_view> texts(n);
  for (std::size_t i = 0; i < n; ++i) {
    PyObject *t = tags_[i].ptr();
    if (!PyUnicode_CheckExact(t)) return;
    Py_ssize_t size = 0;
    const char *data = PyUnicode_AsUTF8AndSize(t, &size);
    if (!data) {  // lone surrogates: the map matches it
      PyErr_Clear();
      return;
    }
    texts[i] = std::string_view(data, static_cast<std::size_t>(size));
  }
  // equal str objects are equal texts, so the lines of one tag are found by text
  std::unordered_map<std::string_view, std::size_t> latest;
  latest.reserve(n);
  std::vector<std::size_t> next_same(n, SIZE_MAX);
  first_.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    auto [it, fresh] = latest.try_emplace(texts[i], i);
    if (fresh) {
      first_[i] = true;
    } else {
      next_same[it->second] = i;
      it->second = i;
    }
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
