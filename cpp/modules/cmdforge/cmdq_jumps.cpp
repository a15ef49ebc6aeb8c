// Jump linking (_link_jump): every jump of a queue gets the position of its
// target in that queue's symbol map. The records and the map are read into
// plain data (core/cmdforge/jump_link.h plans the links) and each jump's
// ins_idx set in queue order.
//
// A record whose attributes can be read without running Python code
// (plain_attrs.h) joins a run that is described, planned and linked with no
// Python code run in between; any other record is read through the Python
// protocol at its turn and linked alone, so user code runs in the order and
// with the effects of linking record by record.
#include "cmdq.h"
#include "core/cmdforge/jump_link.h"
#include "plain_attrs.h"
#include "tag_ids.h"
#include "wordcache.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::cmdforge {

namespace {

// The symbol map as plain data: the entries of the tags the queue names,
// read as they are first named. A dict whose keys are all texts is read
// without running Python code (and read again once code that may have
// changed it has run); any other map is asked for every target.
class SymbolView {
 public:
  explicit SymbolView(PyObject *map) : map_(map) {}

  // Forget what was read unless the map is known unchanged since (and what
  // was read is not yet much: the texts of a long queue are numbered afresh
  // run by run, in room that stays small).
  void refresh() {
    if (checked_ && (!symbols_.known || (wc::dict_version(map_) == version_ && ids_.size() < kKeep))) return;
    checked_ = true;
    ids_.clear();
    values_.clear();
    symbols_.known = false;
    symbols_.entry.clear();
#if VELMORA_CF_WORD_CACHE
    if (!PyDict_CheckExact(map_)) return;
    const auto *keys = reinterpret_cast<const DictKeysHead *>(reinterpret_cast<PyDictObject *>(map_)->ma_keys);
    if (keys->dk_kind == 0) return;  // not only texts: a look-up may compare with user code
    version_ = wc::dict_version(map_);
    symbols_.known = true;
#endif
  }

  bool known() const { return symbols_.known; }
  const core::LinkSymbols &symbols() const { return symbols_; }

  // The id of a target text, its entry read from the map when first named.
  core::TagId name(PyObject *text) {
    const std::size_t before = ids_.size();
    const core::TagId id = ids_.add(text);
    if (ids_.size() == before) return id;
    PyObject *v = PyDict_GetItemWithError(map_, text);  // texts only: no Python code
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    symbols_.entry.push_back(v ? static_cast<std::uint32_t>(values_.size()) : core::kNoEntry);
    if (v) values_.push_back(py::reinterpret_borrow<py::object>(v));
    return id;
  }

  PyObject *value(std::uint32_t entry) const { return values_[entry].ptr(); }
  PyObject *map() const { return map_; }

 private:
  static constexpr std::size_t kKeep = 1024;
  PyObject *map_;
  bool checked_ = false;
  std::uint64_t version_ = 0;
  TagIds ids_;
  std::vector<py::object> values_;  // held: the map may change once code runs
  core::LinkSymbols symbols_;
};

// The classes found to leave ins_idx and target to their instances, each
// with the version of its attribute look-up (any change to the class or a
// base changes it).
class PlainClasses {
 public:
  bool leave_link_names(PyObject *rec) {
    PyTypeObject *t = Py_TYPE(rec);
    const bool valid = rt::has_version_tag(t);
    for (const Seen &s : seen_)
      if (valid && s.type == t && s.version == t->tp_version_tag) return true;
    if (!plain_record(rec) || !plain_name(rec, N().ins_idx) || !plain_name(rec, N().target)) return false;
    if (valid) {
      seen_[next_] = {t, t->tp_version_tag};
      next_ = (next_ + 1) % kSeen;
    }
    return true;
  }

 private:
  static constexpr std::size_t kSeen = 8;
  struct Seen {
    PyTypeObject *type = nullptr;  // compared by identity only
    unsigned int version = 0;
  };
  Seen seen_[kSeen];
  std::size_t next_ = 0;
};

// A record of a run: read in place, its target a text, its ins_idx (if any)
// an int, so linking it runs no Python code. False when it must be read
// through the Python protocol.
bool describe_plain(PyObject *rec, SymbolView &sv, PlainClasses &classes, core::LinkRecord &out) {
  const Names &n = N();
  if (!classes.leave_link_names(rec)) return false;
  PyObject *idx, *target;
  const PlainRead has_idx = plain_attr(rec, n.ins_idx, idx);
  if (has_idx == PlainRead::unknown) return false;
  out = core::LinkRecord{};
  if (has_idx == PlainRead::absent) return true;
  if (!PyLong_CheckExact(idx)) return false;  // releasing it could run code
  const PlainRead has_target = plain_attr(rec, n.target, target);
  if (has_target == PlainRead::unknown) return false;
  if (has_target == PlainRead::absent) return true;
  if (!numberable_text(target)) return false;  // hashing it could run code
  out = {true, true, sv.name(target)};
  return true;
}

// Carry out the plan of the records from `start` on; `target` gives a
// record's target when a step must look it up.
template <class Target>
void apply(const std::vector<core::LinkStep> &plan, PyObject *items, std::size_t start, const SymbolView &sv,
           Target &&target) {
  const Names &n = N();
  for (const core::LinkStep &s : plan) {
    PyObject *rec = PyTuple_GET_ITEM(items, static_cast<Py_ssize_t>(start + s.record));
    if (s.action == core::LinkAction::set) {
      rt::set_attr(rec, n.ins_idx, sv.value(s.entry));
      continue;
    }
    // looked up in the map itself: a missing target fails there, in its words
    py::object t = target(rec);
    py::object pos = item(sv.map(), t.ptr());
    rt::set_attr(rec, n.ins_idx, pos.ptr());
  }
}

}  // namespace

void link_queue(PyObject *queue, PyObject *symbol) {
  const Names &n = N();
  py::object items = rt::snapshot(queue);
  const std::size_t count = static_cast<std::size_t>(PyTuple_GET_SIZE(items.ptr()));
  SymbolView sv(symbol);
  // runs of at most kRun records: their plain data stays small and close
  constexpr std::size_t kRun = 256;
  PlainClasses classes;
  std::vector<core::LinkRecord> run;
  run.reserve(kRun);
  std::size_t i = 0;
  while (i < count) {
    // a run read in place: no Python code runs until its plan is carried out
    sv.refresh();
    run.clear();
    const std::size_t start = i;
    if (sv.known()) {
      core::LinkRecord r;
      while (i < count && run.size() < kRun &&
             describe_plain(PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)), sv, classes, r)) {
        run.push_back(r);
        ++i;
      }
    }
    if (!run.empty()) {
      apply(core::plan_links(run, sv.symbols()), items.ptr(), start, sv, [&](PyObject *rec) {
        return rt::attr(rec, n.target);
      });
      continue;
    }
    // one record read through the Python protocol
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
    const std::size_t at = i++;
    if (!rt::optional_attr(rec, n.ins_idx)) continue;
    py::object t = rt::optional_attr(rec, n.target);
    if (!t) continue;
    sv.refresh();  // reading them may have changed the map
    core::LinkRecord one{true, false, core::kNoTag};
    if (sv.known() && numberable_text(t.ptr())) one = {true, true, sv.name(t.ptr())};
    apply(core::plan_links({one}, sv.symbols()), items.ptr(), at, sv, [&](PyObject *) { return t; });
  }
}

py::tuple link_jump(py::handle, py::handle drive_queue, py::handle probe_queue, py::handle drive_symbol,
                    py::handle probe_symbol) {
  rt::require_exact(drive_queue, &PyList_Type, "drive_queue", "list");
  link_queue(drive_queue.ptr(), drive_symbol.ptr());
  link_queue(probe_queue.ptr(), probe_symbol.ptr());
  return py::make_tuple(drive_queue, probe_queue);
}

}  // namespace velmora::bind::cmdforge
