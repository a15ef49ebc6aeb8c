// Queues described as they are made (described.h).
#include "described.h"


#include "cmdq_pack_queue.h"
#include "inline_attrs.h"
#include "wordcache.h"

namespace velmora::bind::cmdforge {

bool probe_kind(Kind k) {
  switch (k) {
    case K_PROBE:
    case K_PTRIGDELAY:
    case K_PWAITTRIG:
    case K_PJUMP:
    case K_CAPTURE:
      return true;
    default:
      return false;
  }
}

namespace {

// True when looking a text up in the exact dict `d` runs no Python code:
// every key is an exact text (compared without calling __eq__).
bool text_keys_only(PyObject *d) {
#if VELMORA_CF_WORD_CACHE
  const auto *keys = reinterpret_cast<const DictKeysHead *>(reinterpret_cast<PyDictObject *>(d)->ma_keys);
  return keys->dk_kind != 0;
#else
  (void)d;
  return false;
#endif
}

}  // namespace

void Described::release() {
  // moved out first: dropping a last reference may run Python code
  std::vector<const void *> held = std::move(img_.field_values);
  for (const auto &t : img_.tables) held.push_back(t.table);
  img_.clear();
  for (const void *v : held) Py_DECREF(const_cast<PyObject *>(static_cast<const PyObject *>(v)));
}

std::unique_ptr<Described> Described::of(PyObject *list, const FastSettings &s, bool probe) {
  auto d = std::make_unique<Described>();
  core::QueueImage &im = d->img_;
  im.probe = probe;
  im.settings = s.gen;
  if (!wc::kEnabled || !PyList_CheckExact(list)) return d;
  py::object hold_list = py::reinterpret_borrow<py::object>(list);
  d->length_ = static_cast<std::size_t>(PyList_GET_SIZE(list));
  const std::size_t n0 = d->length_;
  im.records.reserve(n0);
  im.field_slots.reserve(n0 * 3);
  im.field_values.reserve(n0 * 3);
  im.words.reserve(n0 * (probe ? core::kProbeWordBytes : core::kDriveWordBytes));
  FastReads reads;
  std::uint8_t tmp[64];
  // tables noted lately, so that a table shared by many records is noted
  // about once (one noted twice is only checked twice)
  const void *recent[16] = {};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    prefetch_ahead(list, i);
    PyObject *rec = PyList_GET_ITEM(list, i);
    const Kind k = exact_kind(rec);
    if (k == K_NONE || probe_kind(k) != probe || !PyType_HasFeature(Py_TYPE(rec), Py_TPFLAGS_MANAGED_DICT)) break;
    PyObject *const *pre = reinterpret_cast<PyObject *const *>(rec);
    // a record with a dict is described by the dict's version, which changes with any write to it
    PyObject *dict = pre[-3];
    if (dict && !PyDict_CheckExact(dict)) break;
    if (!dict && !constant_word(k) && !has_inline_values(rec)) break;
    const std::uint64_t dver = dict ? wc::dict_version(dict) : 0;
    py::object hold = py::reinterpret_borrow<py::object>(rec);
    // the table the word reads, and its version before it is read
    PyObject *table = nullptr;
    py::object hold_table;
    std::uint64_t tver = 0;
    if (dict && !text_keys_only(dict)) d->code_ran_ = true;
    if (PyObject *tn = table_name(k)) {
      table = dict ? dict_get(dict, tn) : inline_value(rec, tn);
      if (table) hold_table = py::reinterpret_borrow<py::object>(table);  // code run below could drop it from the record
      if (table && PyDict_CheckExact(table)) {
        tver = wc::dict_version(table);
        if (!text_keys_only(table)) d->code_ran_ = true;
      }
    }
    reads.clear();
    FastInfo info;
    info.reads = &reads;
    if (dict) info.reads = nullptr;
    const std::size_t nb = probe ? probe_fast(k, rec, dict, s, tmp, info) : drive_fast(k, rec, dict, s, tmp, info);
    if (!nb || nb > sizeof tmp || !info.cacheable || !reads.inline_only || reads.slots.size() > 255) break;
    if (dict) {
      if (pre[-3] != dict || wc::dict_version(dict) != dver) break;
      reads.clear();
    }
    if (info.table) {
      if (info.table != table || wc::dict_version(table) != tver) break;
      const void *&slot = recent[(reinterpret_cast<std::uintptr_t>(table) >> 4) & 15];
      if (slot != table) {
        slot = table;
        Py_INCREF(table);  // held, so that its address stays its own
        im.tables.push_back({table, tver});
      }
    }
    // a table look-up may have run Python code: the record must still be in
    // its place, with the very values read (which it then keeps alive)
    if (i >= PyList_GET_SIZE(list) || PyList_GET_ITEM(list, i) != rec || pre[-3] != dict) break;
    PyObject *const *values = dict ? &pre[-3] : reinterpret_cast<PyObject *const *>(pre[-4]);
    bool same = true;
    for (std::size_t j = 0; j < reads.slots.size() && same; ++j)
      same = values && values[reads.slots[j]] == reads.values[j];
    if (!same) break;
    if (im.field_values.size() > 0xFFFFFF00u) break;
    im.records.push_back({rec,
                          dict ? reinterpret_cast<const void *const *>(dict)
                               : reinterpret_cast<const void *const *>(values),
                          dver, static_cast<std::uint32_t>(im.field_values.size()), static_cast<std::uint8_t>(k),
                          static_cast<std::uint8_t>(reads.slots.size())});
    for (std::size_t j = 0; j < reads.slots.size(); ++j) {
      Py_INCREF(reads.values[j]);
      im.field_slots.push_back(reads.slots[j]);
      im.field_values.push_back(reads.values[j]);
    }
    im.words.insert(im.words.end(), tmp, tmp + nb);
  }
  if (im.records.size() == d->length_ && static_cast<std::size_t>(PyList_GET_SIZE(list)) == d->length_) {
    im.complete = true;
  } else {
    d->release();
  }
  return d;
}

bool Described::matches(PyObject *list, const FastSettings &s) const {
  if constexpr (!wc::kEnabled) {
    (void)list, (void)s;
    return false;
  } else {
    const core::QueueImage &im = img_;
    if (!im.complete || im.settings != s.gen || !PyList_CheckExact(list)) return false;
    const std::size_t n = im.records.size();
    if (static_cast<std::size_t>(PyList_GET_SIZE(list)) != n) return false;
    const std::size_t nt = im.tables.size();
    for (std::size_t k = 0; k < nt; ++k) {
      if (k + 16 < nt) __builtin_prefetch(im.tables[k + 16].table);
      const auto &t = im.tables[k];
      if (wc::dict_version(const_cast<PyObject *>(static_cast<const PyObject *>(t.table))) != t.version) return false;
    }
    PyObject *const *items = reinterpret_cast<PyListObject *>(list)->ob_item;
    // The records and their values arrays lie scattered over the heap:
    // their lines are asked for ahead (a stale address costs a wasted fetch).
    constexpr std::size_t kAhead = 32;
    PyObject *const *types = st().types;
    // the record classes as the module made them (no Python code runs below)
    bool same_class[K_COUNT];
    for (int k = 0; k < K_COUNT; ++k) same_class[k] = kind_unchanged(static_cast<Kind>(k));
    const core::QueueImage::Record *recs = im.records.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) {
        const auto &ahead = recs[i + kAhead];
        const char *r = static_cast<const char *>(ahead.record);
        __builtin_prefetch(r - 4 * sizeof(PyObject *));
        __builtin_prefetch(r + sizeof(PyObject *));
        if (ahead.array) __builtin_prefetch(ahead.array);
      }
      const auto &d = recs[i];
      PyObject *rec = items[i];
      if (rec != d.record || reinterpret_cast<PyObject *>(Py_TYPE(rec)) != types[d.kind] || !same_class[d.kind])
        return false;
      PyObject *const *pre = reinterpret_cast<PyObject *const *>(rec);
      if (d.version) {
        if (reinterpret_cast<const void *const *>(pre[-3]) != d.array || wc::dict_version(pre[-3]) != d.version)
          return false;
        continue;
      }
      if (pre[-3] || reinterpret_cast<const void *const *>(pre[-4]) != d.array) return false;
      if (d.field_count && !im.same_fields(d, d.array)) return false;
    }
    return true;
  }
}

std::unique_ptr<Described> description_for(PyObject *queue, const FastSettings &s, bool probe,
                                           std::unique_ptr<Described> kept, std::unique_ptr<Described> &keep) {
  keep.reset();
  if constexpr (!wc::kEnabled) {
    (void)queue, (void)s, (void)probe, (void)kept;
    return nullptr;
  } else {
    if (!PyList_CheckExact(queue)) return nullptr;
    if (kept && kept->probe() == probe) {
      if (kept->matches(queue, s)) return kept;
      if (!kept->complete() && kept->length() == static_cast<std::size_t>(PyList_GET_SIZE(queue))) {
        keep = std::move(kept);
        return nullptr;
      }
    }
    kept.reset();
    std::unique_ptr<Described> d = Described::of(queue, s, probe);
    // just described: checked again only when Python code may have run meanwhile
    if (d->complete() && (!d->code_may_have_run() || d->matches(queue, s))) return d;
    keep = std::move(d);
    return nullptr;
  }
}

void describe_queue(PyObject *self, PyObject *list, bool probe) {
  if constexpr (wc::kEnabled) {
    if (!PyList_CheckExact(list)) return;
    // only a speed-up: a failure here leaves the queue to be packed record by record
    try {
      FastSettings s;
      s.load();
      wc::put_described(self, list, Described::of(list, s, probe));
    } catch (py::error_already_set &) {
      PyErr_Clear();
    }
  } else {
    (void)self, (void)list, (void)probe;
  }
}

void describe_queue(PyObject *self, PyObject *list) {
  if (!PyList_CheckExact(list)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const Kind k = exact_kind(PyList_GET_ITEM(list, i));
    if (k != K_NONE) return describe_queue(self, list, probe_kind(k));
  }
}

}  // namespace velmora::bind::cmdforge
