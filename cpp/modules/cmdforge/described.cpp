// Queues packed record by record and described as they are packed (described.h).
#include "described.h"

#include "dict_stamps.h"
#include "kept_words.h"
#include "runtime/py/attr_lookup.h"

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

// How far ahead the loops below ask for the memory of the records (and of
// the values a record's word read): the records lie scattered over the
// heap, and both loops are bound by memory latency, not work. Prefetching
// reads nothing for the result: a stale address costs a wasted fetch.
constexpr Py_ssize_t kRecordsAhead = 32;
constexpr std::size_t kValuesAhead = 16;

// The record's first lines and the line before it (what the interpreter
// keeps ahead of an object: its collector links, its dict).
inline void prefetch_record(PyObject *list, Py_ssize_t at) {
  if (at >= PyList_GET_SIZE(list)) return;
  const char *o = reinterpret_cast<const char *>(PyList_GET_ITEM(list, at));
  __builtin_prefetch(o - 32, 1);
  __builtin_prefetch(o, 1);
  __builtin_prefetch(o + 64, 1);
}

PyObject *dict_name() {
  static PyObject *const name = PyUnicode_InternFromString("__dict__");  // kept for the process
  return name;
}

inline PyObject *as_object(const void *p) { return const_cast<PyObject *>(static_cast<const PyObject *>(p)); }

// Notes the tables of a queue's reads about once each: a table shared by
// many records is noted again only when another came between (one noted
// twice is only checked twice).
class TableNotes {
 public:
  explicit TableNotes(std::vector<core::QueueImage::Table> &tables) : tables_(tables) {}
  void note(const void *table, std::uint64_t version) {
    const void *&slot = recent_[(reinterpret_cast<std::uintptr_t>(table) >> 4) & 15];
    if (slot == table) return;
    slot = table;
    tables_.push_back({table, version});
  }

 private:
  std::vector<core::QueueImage::Table> &tables_;
  const void *recent_[16] = {};
};

}  // namespace

void Described::release() {
  // moved out first: dropping a last reference may run Python code
  std::vector<core::QueueImage::Read> reads = std::move(img_.reads);
  std::vector<core::QueueImage::Record> records = std::move(img_.records);
  img_.reads.clear();
  img_.records.clear();
  img_.tables.clear();
  img_.complete = false;
  img_.stamped = false;
  for (const auto &r : records) {
    Py_XDECREF(as_object(r.dict));
    Py_DECREF(as_object(r.record));
  }
  for (const auto &r : reads) Py_DECREF(as_object(r.value));
}

std::unique_ptr<Described> Described::pack(PyObject *queue, const FastSettings &s, bool probe, bool describe,
                                           bool describe_only, bool stamp, bool own_records) {
  auto d = std::make_unique<Described>();
  core::QueueImage &im = d->img_;
  im.probe = probe;
  d->settings_ = s;
  const bool is_list = PyList_CheckExact(queue);
  if (describe_only && !is_list) return nullptr;
  // A list is read in place, re-reading its length (a user __bytes__ may
  // change it); a record is held while Python code can run.
  py::object seq = is_list ? py::reinterpret_borrow<py::object>(queue) : steal(PySequence_List(queue));
  PyObject *list = seq.ptr();
  bool describing = is_list && (describe || describe_only);
  // stamps count from before the first dict is stamped
  im.stamped = describing && stamp && kStamps != Stamps::none;
  if (im.stamped) d->mark_ = stamp_mark();
  const std::size_t n0 = static_cast<std::size_t>(PyList_GET_SIZE(list));
  im.words.reserve(n0 * (probe ? core::kProbeWordBytes : core::kDriveWordBytes));
  if (describing) {
    im.records.reserve(n0);
    im.reads.reserve(n0 * 3);
  }
  FastReads reads;
  TableNotes tables(im.tables);
  std::uint8_t tmp[64];
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    prefetch_record(list, i + kRecordsAhead);
    PyObject *rec = PyList_GET_ITEM(list, i);
    py::object hold = py::reinterpret_borrow<py::object>(rec);
    const Kind k = exact_kind(rec);
    std::size_t nb = 0;
    if (k != K_NONE) {
      // the record's dict, stamped before its fields are read (made now when it has none)
      py::object dict;
      std::uint64_t version = 0;
      if (describing && im.stamped && !constant_word(k)) {
        PyObject *dp = PyObject_GenericGetDict(rec, nullptr);
        if (!dp) PyErr_Clear();
        dict = py::reinterpret_steal<py::object>(dp);
        if (dp && PyDict_CheckExact(dp) && kOwnDictNeeded) {
          // a record the caller made gets a dict of its own, which every store goes through
          PyObject *own = own_records ? PyDict_Copy(dp) : nullptr;
          // assigned as `rec.__dict__ = own` does it (the class's own descriptor,
          // which takes the values out of the object)
          if (own && dict_name() && PyObject_SetAttr(rec, dict_name(), own) == 0) {
            dict = py::reinterpret_steal<py::object>(own);
          } else {
            Py_XDECREF(own);
            PyErr_Clear();
            im.stamped = false;
          }
        }
        if (!im.stamped || !dict || !PyDict_CheckExact(dict.ptr()) || !stamp_dict(dict.ptr(), version))
          im.stamped = false;
      }
      FastInfo info;
      reads.clear();
      reads.stamping = im.stamped;
      if (describing) info.reads = &reads;
      nb = probe ? probe_fast(k, rec, s, tmp, info) : drive_fast(k, rec, s, tmp, info);
      if (nb > sizeof tmp) nb = 0;
      if (describing && nb && info.cacheable && reads.reads.size() <= 255 &&
          im.reads.size() + reads.reads.size() <= 0xFFFFFFFFu) {
        for (const auto &r : reads.reads)
          if (!r.stamped) im.stamped = false;
        Py_INCREF(rec);  // held, so that its address stays its own
        im.records.push_back({rec, im.stamped ? dict.release().ptr() : nullptr, version,
                              static_cast<std::uint32_t>(im.reads.size()), static_cast<std::uint8_t>(k),
                              static_cast<std::uint8_t>(reads.reads.size())});
        for (auto &r : reads.reads) {
          if (r.source && kStamps == Stamps::versions) tables.note(r.source, r.version);
          im.reads.push_back({r.source, r.key, r.value.release().ptr(), r.version});
        }
      } else if (describing) {
        if (describe_only) return nullptr;
        describing = false;
        d->release();
      }
    }
    if (nb) {
      im.words.insert(im.words.end(), tmp, tmp + nb);
      continue;
    }
    if (describe_only) return nullptr;
    if (describing) {
      describing = false;
      d->release();
    }
    py::object b = steal(PyObject_Bytes(rec));
    const auto *p = reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(b.ptr()));
    im.words.insert(im.words.end(), p, p + PyBytes_GET_SIZE(b.ptr()));
  }
  d->length_ = static_cast<std::size_t>(PyList_GET_SIZE(list));
  d->not_describable_ = is_list && (describe || describe_only) && !describing;
  if (describing && im.records.size() == static_cast<std::size_t>(PyList_GET_SIZE(list))) {
    im.complete = true;
    // a stamp that failed midway leaves dicts held by the records before it: not used
    if (!im.stamped)
      for (auto &r : im.records)
        if (r.dict) {
          py::object drop = py::reinterpret_steal<py::object>(as_object(r.dict));
          r.dict = nullptr;
        }
  } else {
    d->release();
  }
  return d;
}

bool Described::matches(PyObject *list, const FastSettings &s) {
  const core::QueueImage &im = img_;
  if (!im.complete || !PyList_CheckExact(list) || !settings_.same_as(s)) return false;
  if (static_cast<std::size_t>(PyList_GET_SIZE(list)) != im.records.size()) return false;
  if (im.stamped && marks_hold(mark_) && same_from_stamps(list)) return true;
  return same_reads(list);
}

bool Described::same_from_stamps(PyObject *list) const {
  // no Python code runs here: the dicts exist (held here, each still the
  // record's own), so asking a record for its dict only reads it
  const core::QueueImage &im = img_;
  // the tables first, in a tight pass: they mostly belong to the caller's
  // records (shared by the intake's copies), far from the records here,
  // and checked one per record they would stall the loop below
  const std::size_t nt = im.tables.size();
  for (std::size_t k = 0; k < nt; ++k) {
    if (k + 16 < nt) __builtin_prefetch(im.tables[k + 16].table);
    if (!stamp_holds(im.tables[k].version, as_object(im.tables[k].table))) return false;
  }
  const std::size_t n = im.records.size();
  const core::QueueImage::Record *recs = im.records.data();
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_record(list, static_cast<Py_ssize_t>(i) + kRecordsAhead);
    if (i + kValuesAhead < n) {  // the dict's count is raised and lowered, its version read
      const auto &ahead = recs[i + kValuesAhead];
      if (ahead.dict) __builtin_prefetch(ahead.dict, 1);
    }
    PyObject *rec = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i));
    const auto &r = recs[i];
    if (rec != r.record || exact_kind(rec) != r.kind) return false;
    if (!r.read_count) continue;
    PyObject *dict = PyObject_GenericGetDict(rec, nullptr);
    if (!dict) {
      PyErr_Clear();
      return false;
    }
    Py_DECREF(dict);  // only its identity is compared (the one stamped is held)
    if (dict != r.dict || !stamp_holds(r.version, dict)) return false;
  }
  return true;
}

bool Described::same_reads(PyObject *list) {
  core::QueueImage &im = img_;
  const std::size_t n = im.records.size();
  // held: a look-up meeting a user key may run code that changes the list
  py::object hold_list = py::reinterpret_borrow<py::object>(list);
  // stamped anew on the way (each dict before it is read), from here on; a
  // description not stamped yet is stamped here where that needs no dict
  // of a record's own (versions), so only a queue described whole, at its
  // third packing, gets its records a dict
  bool stamping = im.stamped || (kStamps != Stamps::none && !kOwnDictNeeded);
  const rt::WatchMark mark = stamping ? stamp_mark() : rt::WatchMark{};
  std::vector<py::object> replaced;  // dicts stamped before, released once done
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_record(list, static_cast<Py_ssize_t>(i) + kRecordsAhead);
    if (i + kValuesAhead < n) {  // the values a word read get their count raised and lowered below
      const auto &ahead = im.records[i + kValuesAhead];
      for (std::size_t j = 0; j < ahead.read_count; ++j) __builtin_prefetch(im.reads[ahead.first_read + j].value, 1);
    }
    if (static_cast<std::size_t>(PyList_GET_SIZE(list)) != n) return false;
    PyObject *rec = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i));
    auto &r = im.records[i];
    if (rec != r.record || exact_kind(rec) != r.kind) return false;
    if (!r.read_count) continue;
    py::object hold = py::reinterpret_borrow<py::object>(rec);
    if (stamping) {
      // the record had a dict when stamped, and keeps one: none is made here
      PyObject *dict = PyObject_GenericGetDict(rec, nullptr);
      if (!dict) PyErr_Clear();
      std::uint64_t version = 0;
      if (!dict || !PyDict_CheckExact(dict) || !stamp_dict(dict, version)) {
        Py_XDECREF(dict);
        stamping = false;
      } else {
        if (dict != r.dict) {
          replaced.push_back(py::reinterpret_steal<py::object>(as_object(r.dict)));
          r.dict = dict;  // held from now on
        } else {
          Py_DECREF(dict);
        }
        r.version = version;
      }
    }
    // read as the fast path reads them (records_fast.h)
    py::object fields;
    if constexpr (kReadsThroughDict) {
      PyObject *d = PyObject_GenericGetDict(rec, nullptr);
      if (!d) PyErr_Clear();
      fields = py::reinterpret_steal<py::object>(d);
      if (!d || !PyDict_CheckExact(d)) return false;
    }
    for (std::size_t j = 0; j < r.read_count; ++j) {
      core::QueueImage::Read &rd = im.reads[r.first_read + j];
      PyObject *v = nullptr;
      if (!rd.source && fields) {
        v = dict_get(fields.ptr(), as_object(rd.key));
      } else if (!rd.source) {
        if (rt::lookup_attr(rec, as_object(rd.key), &v) < 0) {
          PyErr_Clear();
          return false;
        }
        Py_XDECREF(v);  // only its identity is compared (the value read is held)
      } else {
        // a table of the record, held here (it was read, by identity, just before)
        PyObject *table = as_object(rd.source);
        if (!PyDict_CheckExact(table)) return false;
        if (stamping && !stamp_dict(table, rd.version)) stamping = false;
        v = dict_get(table, as_object(rd.key));
      }
      if (v != rd.value) return false;
    }
  }
  if (stamping) {
    im.stamped = true;
    mark_ = mark;
    if constexpr (kStamps == Stamps::versions) {
      // each version taken before its read
      im.tables.clear();
      TableNotes tables(im.tables);
      for (const auto &rd : im.reads)
        if (rd.source) tables.note(rd.source, rd.version);
    }
  } else if (im.stamped) {
    im.stamped = false;  // its dicts stay held until it is dropped
  }
  return true;
}

std::unique_ptr<Described> words_for(PyObject *queue, const FastSettings &s, bool probe,
                                     std::unique_ptr<Described> kept) {
  if (kept && kept->probe() == probe && kept->matches(queue, s)) return kept;
  // described from a queue's second packing on (the usual single call after
  // building the queues pays nothing for it; not tried again while a queue
  // found not describable keeps its length); a queue stamped before is
  // stamped again where that needs no dict of a record's own
  const bool describe =
      kept && !(kept->not_describable() && PyList_CheckExact(queue) &&
                static_cast<std::size_t>(PyList_GET_SIZE(queue)) == kept->length());
  const bool stamp = describe && kept->stamped() && !kOwnDictNeeded;
  kept.reset();
  return Described::pack(queue, s, probe, describe, false, stamp, false);
}

void describe_queue(PyObject *self, PyObject *list, bool probe, bool own_records) {
  if (!PyList_CheckExact(list)) return;
  // only a speed-up: a failure here leaves the queue to be packed at its first assemble()
  try {
    FastSettings s;
    s.load();
    if (auto d = Described::pack(list, s, probe, true, true, true, own_records); d && d->complete())
      put_described(self, list, std::move(d));
  } catch (py::error_already_set &) {
    PyErr_Clear();
  }
}

void describe_queue(PyObject *self, PyObject *list, bool own_records) {
  if (!PyList_CheckExact(list)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    const Kind k = exact_kind(PyList_GET_ITEM(list, i));
    if (k != K_NONE) return describe_queue(self, list, probe_kind(k), own_records);
  }
}

}  // namespace velmora::bind::cmdforge
