// Tags numbered by their text (tag_ids.h).
#include "tag_ids.h"

#include <cstring>

namespace velmora::bind::cmdforge {

namespace {

// The hash of an exact str: computed once and kept by the text itself.
Py_hash_t text_hash(PyObject *s) { return PyObject_Hash(s); }

// True when a and b (exact str) hold the same text.
bool same_text(PyObject *a, PyObject *b) {
  if (a == b) return true;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
  return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}

}  // namespace

std::size_t TagIds::probe_for(PyObject *tag, Py_hash_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = static_cast<std::size_t>(hash) & mask;
  while (slots_[i].key && !(slots_[i].hash == hash && same_text(slots_[i].key, tag))) i = (i + 1) & mask;
  return i;
}

void TagIds::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  for (const Slot &s : old)
    if (s.key) slots_[probe_for(s.key, s.hash)] = s;
}

core::TagId TagIds::add(PyObject *tag) {
  if (held_.size() >= core::kNoTag - 1) raise(PyExc_OverflowError, "too many distinct tags to number");
  if ((held_.size() + 1) * 2 > slots_.size()) grow();
  const Py_hash_t h = text_hash(tag);
  Slot &s = slots_[probe_for(tag, h)];
  if (s.key) return s.id;
  held_.push_back(py::reinterpret_borrow<py::object>(tag));
  s = {tag, h, static_cast<core::TagId>(held_.size() - 1)};
  return s.id;
}

void TagIds::clear() {
  if (held_.empty()) return;
  for (Slot &s : slots_) s = Slot{};  // the table's room is kept for the next texts
  held_.clear();
}

}  // namespace velmora::bind::cmdforge
