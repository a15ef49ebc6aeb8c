// Ids of exact texts for compile's plan: equal texts share one id.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/brisq/lowering.h"
#include "py_calls.h"
#include "runtime/py/text_ready.h"

namespace velmora::bind::brisq {

// Ids of exact texts: equal texts share one. Open addressing on the text's
// hash (cached in the text), so no allocation per text.
class TextIds {
 public:
  bool empty() const { return used_ == 0; }

  // The id of `text`, or kNoId when it has none.
  std::uint32_t find(PyObject *text) const {
    if (slots_.empty()) return velmora::brisq::kNoId;
    const Py_hash_t h = PyObject_Hash(text);
    std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1);
    while (slots_[i].text) {
      if (slots_[i].hash == h && same(slots_[i].text, text)) return slots_[i].id;
      i = (i + 1) & (slots_.size() - 1);
    }
    return velmora::brisq::kNoId;
  }

  // The id of `text`, or `next` (and it is taken) when the text is new.
  std::uint32_t find_or_add(PyObject *text, std::uint32_t next, bool &added) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    if (!rt::text_ready(text)) throw_py();
    const Py_hash_t h = PyObject_Hash(text);  // an exact text: cached, never fails
    std::size_t i = static_cast<std::size_t>(h) & (slots_.size() - 1);
    while (slots_[i].text) {
      if (slots_[i].hash == h && same(slots_[i].text, text)) {
        added = false;
        return slots_[i].id;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {h, text, next};
    ++used_;
    added = true;
    return next;
  }

 private:
  struct Slot {
    Py_hash_t hash = 0;
    PyObject *text = nullptr;  // held by the describer's tag list
    std::uint32_t id = 0;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;

  static bool same(PyObject *a, PyObject *b) {
    if (a == b) return true;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot &o : old) {
      if (!o.text) continue;
      std::size_t i = static_cast<std::size_t>(o.hash) & (slots_.size() - 1);
      while (slots_[i].text) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = o;
    }
  }
};

}  // namespace velmora::bind::brisq
