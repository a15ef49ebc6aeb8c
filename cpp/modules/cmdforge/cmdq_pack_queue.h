// Packing of one queue's records into words: the module's own records
// straight from their fields (keeping the words of unchanged records, see
// wordcache.h), any other record through bytes(rec). Used by assemble().
#pragma once

#include <cstring>

#include "cmdq.h"
#include "inline_attrs.h"
#include "wordcache.h"

namespace velmora::bind::cmdforge {

// Name of the mutable table a kind's word reads, if any.
inline PyObject *table_name(Kind k) {
  switch (k) {
    case K_MOV:
    case K_RESETF:
      return N().type2head;
    case K_CAPTURE:
    case K_PTRIGDELAY:
      return N().ch_flag;
    default:
      return nullptr;
  }
}

// The instance dict of a record of ours, borrowed, when it has been made;
// null otherwise. Never makes one: that allocates, and an allocation can
// run the garbage collector and with it any Python code, so the caller
// goes the way that holds the record (pack_own) instead.
inline PyObject *dict_of(PyObject *rec) {
#if VELMORA_CF_WORD_CACHE
  // A managed dict's pointer sits just before the object header and, while
  // the attribute values are still inline, a values pointer before that.
  // Once made, the dict stays.
  if (!PyType_HasFeature(Py_TYPE(rec), Py_TPFLAGS_MANAGED_DICT)) return nullptr;
  PyObject *const *pre = reinterpret_cast<PyObject *const *>(rec);
  return pre[-4] ? nullptr : pre[-3];
#else
  (void)rec;
  return nullptr;
#endif
}

// Word copies of the three sizes with fixed-size copies (no library call).
inline void copy_word(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
  switch (n) {
    case 16:
      std::memcpy(dst, src, 16);
      break;
    case 32:
      std::memcpy(dst, src, 32);
      break;
    case 48:
      std::memcpy(dst, src, 48);
      break;
    default:
      std::memcpy(dst, src, n);
  }
}

// Pack one record of ours through the fast path, refreshing the kept word
// at its position (`e`, may be null). Returns the bytes written to dst, 0
// when bytes(rec) must decide.
template <class Entry, class Fast>
std::size_t pack_own(Kind k, PyObject *rec, const FastSettings &s, std::uint8_t *dst, Fast &&fast, Entry *e) {
  FastInfo info;
  if (has_inline_values(rec)) {
    // read from the attribute values in place: no dict is made for them (so
    // the word is not kept, only a dict's version would tell later that it
    // stands); what the fast path cannot read goes to bytes(rec)
    return fast(k, rec, nullptr, s, dst, info);
  }
  PyObject *d = PyObject_GenericGetDict(rec, nullptr);
  if (!d) {
    PyErr_Clear();
    return 0;
  }
  py::object hold = steal(d);
  if (!PyDict_CheckExact(d)) e = nullptr;
  // Versions before and after: a dict look-up may run a user key's __eq__,
  // which could change what was read; such a word is used but not kept.
  const std::uint64_t dver = e ? wc::dict_version(d) : 0;
  PyObject *table = nullptr;
  std::uint64_t tver = 0;
  if (e) {
    if (PyObject *name = table_name(k)) {
      table = dict_get(d, name);
      if (table && PyDict_CheckExact(table)) tver = wc::dict_version(table);
    }
  }
  const std::size_t nb = fast(k, rec, d, s, dst, info);
  if (nb && e && info.cacheable && nb <= sizeof e->words && wc::dict_version(d) == dver &&
      info.table == table && (!table || wc::dict_version(table) == tver))
    e->store(k, dver, table, tver, s.gen, dst, nb);
  return nb;
}

// The records, their dicts and their field values are scattered over the
// heap, and the loop below is bound by memory latency, not work: ask for
// the lines it will read, a stage at a time, records ahead: the record (and
// the pointers before its header), then its dict or inline values, then the
// dict's entries, then the field values themselves. Each stage reads only
// what an earlier one fetched. Prefetching reads nothing for the result: a
// stale pointer costs a wasted fetch, never a wrong word.
inline void prefetch_ahead(PyObject *list, Py_ssize_t i) {
#if VELMORA_CF_WORD_CACHE
  constexpr Py_ssize_t kRecord = 32, kDict = 20, kEntries = 12, kValues = 6;
  constexpr Py_ssize_t kMaxFields = 12;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (i + kRecord < n) {
    const char *o = reinterpret_cast<const char *>(PyList_GET_ITEM(list, i + kRecord));
    __builtin_prefetch(o - 4 * sizeof(PyObject *));  // inline values and dict pointers, before the header
    __builtin_prefetch(o);
  }
  if (i + kDict < n) {
    PyObject *o = PyList_GET_ITEM(list, i + kDict);
    if (PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_MANAGED_DICT)) {
      PyObject *const *pre = reinterpret_cast<PyObject *const *>(o);
      if (pre[-3]) __builtin_prefetch(pre[-3]);
      else if (pre[-4]) __builtin_prefetch(pre[-4]);
    }
  }
  if (i + kEntries < n) {
    PyObject *const *values;
    const DictKeysHead *keys;
    attribute_arrays(PyList_GET_ITEM(list, i + kEntries), &values, &keys);
    if (values) {
      __builtin_prefetch(values);
    } else if (keys) {
      const char *entries = entries_of(keys);
      __builtin_prefetch(entries);
      __builtin_prefetch(entries + 64);
      __builtin_prefetch(entries + 128);
    }
  }
  if (i + kValues < n) {
    PyObject *const *values;
    const DictKeysHead *keys;
    attribute_arrays(PyList_GET_ITEM(list, i + kValues), &values, &keys);
    if (!keys) return;
    const Py_ssize_t count = keys->dk_nentries < kMaxFields ? keys->dk_nentries : kMaxFields;
    if (values) {
      for (Py_ssize_t j = 0; j < count; ++j)
        if (values[j]) __builtin_prefetch(values[j]);
      return;
    }
    const char *entries = entries_of(keys);
    const std::size_t step = keys->dk_kind == 0 ? 3 : 2;  // pointers per entry
    const std::size_t at = keys->dk_kind == 0 ? 2 : 1;    // the value's place in an entry
    auto *words = reinterpret_cast<PyObject *const *>(entries);
    for (Py_ssize_t j = 0; j < count; ++j)
      if (PyObject *v = words[static_cast<std::size_t>(j) * step + at]) __builtin_prefetch(v);
  }
#else
  (void)list, (void)i;
#endif
}

// A table made together with its record lies next to it, and is as cheap
// to check at once as the record itself; one of the caller's original
// records (shared by a copy) lies elsewhere.
inline bool far_apart(const void *a, const void *b) {
  const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return (x > y ? x - y : y - x) >= 4096;
}

// A kept word written before its table was checked.
struct Deferred {
  Py_ssize_t pos;   // queue position
  std::size_t off;  // output offset of its word
  PyObject *table;  // valid while no Python code has run since
  std::uint64_t ver;
};

// Pack a queue's records into `out` (capacity `cap` bytes); returns the
// number of bytes the queue needs, which may exceed cap (nothing is written
// past it). `slots` holds the words kept for this queue, by position.
//
// A kept word whose table (type2head, ch_flag) must still be checked is
// written at once and its check deferred: the tables mostly belong to the
// caller's original records, far from the copies packed here, and checked
// one per record they stall the whole loop, while a tight pass over all of
// them keeps many loads in flight. The pass runs before any Python code can
// (a user __bytes__, a record packed afresh) and at the end; on the first
// changed table, packing resumes from that record with checks done in
// place, so the result and the order of any error are those of packing
// record by record.
template <class Slots, class Fast>
std::size_t pack_queue(PyObject *queue, const FastSettings &s, std::uint8_t *out, std::size_t cap, Fast &&fast,
                       Slots &slots, bool keep) {
  // A plain list is walked in place, re-reading its length: a user
  // __bytes__ may change it. A record is held while Python code can run.
  py::object seq = PyList_CheckExact(queue) ? py::reinterpret_borrow<py::object>(queue) : steal(PySequence_List(queue));
  if (wc::kEnabled && keep) slots.resize(static_cast<std::size_t>(PyList_GET_SIZE(seq.ptr())));
  const std::size_t nslots = slots.size();
  std::size_t off = 0;
  std::uint8_t tmp[64];
  FastInfo none;
  std::vector<Deferred> pending;
  pending.reserve(nslots);
  bool defer = true;
  Py_ssize_t i = 0;
  // true: a table changed; i and off are set back to its record
  auto settle = [&]() {
    const std::size_t n = pending.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + 64 < n) __builtin_prefetch(pending[k + 64].table);
      if (wc::dict_version(pending[k].table) != pending[k].ver) {
        i = pending[k].pos;
        off = pending[k].off;
        pending.clear();
        defer = false;
        return true;
      }
    }
    pending.clear();
    return false;
  };
  auto put = [&](const std::uint8_t *w, std::size_t nb) {
    if (off + nb <= cap)
      copy_word(out + off, w, nb);
    else if (off < cap)
      std::memcpy(out + off, w, cap - off);
    off += nb;
  };
  while (true) {
    if (i >= PyList_GET_SIZE(seq.ptr())) {
      if (!pending.empty() && settle()) continue;
      break;
    }
    prefetch_ahead(seq.ptr(), i);
    PyObject *rec = PyList_GET_ITEM(seq.ptr(), i);
    const Kind k = exact_kind(rec);
    if (k != K_NONE) {
      const bool room = off + 48 <= cap;
      std::uint8_t *dst = room ? out + off : tmp;
      auto *e = static_cast<std::size_t>(i) < nslots ? &slots[static_cast<std::size_t>(i)] : nullptr;
      if (constant_word(k)) {
        const std::size_t nb = fast(k, rec, nullptr, s, dst, none);  // runs no Python code
        if (nb) {
          if (!room) put(tmp, nb);
          else off += nb;
          ++i;
          continue;
        }
      } else if (PyObject *d = e ? dict_of(rec) : nullptr; d && PyDict_CheckExact(d)) {
        // kept word: reading it runs no Python code either
        if (const std::uint8_t *w = e->match_dict(k, d, s.gen)) {
          bool ok = true;
          if (e->table) {
            if (defer && far_apart(e->table, rec))
              pending.push_back({i, off, e->table, e->table_ver});
            else
              ok = e->table_unchanged();
          }
          if (ok) {
            put(w, e->nbytes);
            ++i;
            continue;
          }
        }
      }
      if (!constant_word(k)) {
        if (!pending.empty() && settle()) continue;
        Py_INCREF(rec);
        py::object hold = steal(rec);
        const std::size_t nb = pack_own(k, rec, s, dst, fast, e);
        if (nb) {
          if (!room) put(tmp, nb);
          else off += nb;
          ++i;
          continue;
        }
      }
    }
    if (!pending.empty() && settle()) continue;
    Py_INCREF(rec);
    py::object hold = steal(rec);
    py::object b = steal(PyObject_Bytes(rec));
    put(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(b.ptr())),
        static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    ++i;
  }
  return off;
}

}  // namespace velmora::bind::cmdforge
