// Jump linking (_link_jump): every jump of a queue gets the position of its
// target in that queue's symbol map. The records and the map are read into
// plain data (core/cmdforge/jump_link.h plans the links) and each jump's
// ins_idx set in queue order.
//
// A record whose class leaves ins_idx and target to the instance (standard
// attribute access, no class member of either name) joins a run that is
// read, planned and linked with no Python code of the package's choosing
// in between (the standard look-up runs user code only through a key of the
// user's type put in a record's __dict__); any other record is read through
// the Python protocol at its turn and linked alone, so user code runs in
// the order and with the effects of linking record by record.
#include "cmdq.h"
#include "core/cmdforge/jump_link.h"
#include "tag_ids.h"
#include "runtime/py/attr_lookup.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/dict_version.h"
#include "runtime/py/type_version.h"

namespace velmora::bind::cmdforge {

namespace {

// The symbol map as plain data: the entries of the tags the queue names,
// read as they are first named. A dict whose keys are all texts is read
// without running Python code, and read again once code that may have
// changed it has run (unless its version shows it unchanged, where the
// interpreter keeps one); any other map is asked for every target.
class SymbolView {
 public:
  explicit SymbolView(PyObject *map) : map_(map) {}

  // Forget what was read unless the map is known unchanged since: no Python
  // code ran since it was read, or its version is the one read then (and
  // what was read is not yet much: the texts of a long queue are numbered
  // afresh run by run, in room that stays small).
  void refresh(bool code_ran) {
    if (checked_ && (!symbols_.known || ((!code_ran || rt::dict_unchanged(version_, map_)) && ids_.size() < kKeep)))
      return;
    checked_ = true;
    ids_.clear();
    values_.clear();
    symbols_.known = false;
    symbols_.entry.clear();
    if (!PyDict_CheckExact(map_)) return;
    // not only texts: a look-up may compare with user code
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(map_, &pos, &key, &value))
      if (!PyUnicode_CheckExact(key)) return;
    version_ = rt::dict_version(map_);
    symbols_.known = true;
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
    for (const Seen &s : seen_)
      if (s.type == t && rt::type_unchanged(s.version, t)) return true;
    if (t->tp_getattro != PyObject_GenericGetAttr || t->tp_setattro != PyObject_GenericSetAttr) return false;
    if (rt::class_finds(t, N().ins_idx) || rt::class_finds(t, N().target)) return false;
    if (const unsigned int v = rt::type_version(t)) {
      seen_[next_] = {t, v};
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

// rec.<name> through the standard look-up: 1 with `value` held, 0 when
// absent, -1 when reading it failed (the error cleared: the record is then
// read through the Python protocol, which raises it).
int read_plain(PyObject *rec, PyObject *name, py::object &value) {
  PyObject *v = nullptr;
  const int r = rt::lookup_attr(rec, name, &v);
  if (r < 0) PyErr_Clear();
  value = py::reinterpret_steal<py::object>(v);
  return r;
}

// A record of a run: its class plain, its target a text, its ins_idx (if
// any) an int. False when it must be read through the Python protocol.
bool describe_plain(PyObject *rec, SymbolView &sv, PlainClasses &classes, core::LinkRecord &out) {
  const Names &n = N();
  if (!classes.leave_link_names(rec)) return false;
  py::object idx, target;
  const int has_idx = read_plain(rec, n.ins_idx, idx);
  if (has_idx < 0) return false;
  out = core::LinkRecord{};
  if (has_idx == 0) return true;
  if (!PyLong_CheckExact(idx.ptr())) return false;
  const int has_target = read_plain(rec, n.target, target);
  if (has_target < 0) return false;
  if (has_target == 0) return true;
  if (!numberable_text(target.ptr())) return false;  // hashing it could run code
  out = {true, true, sv.name(target.ptr())};
  return true;
}

// Carry out the plan of the records from `start` on; `target` gives a
// record's target when a step must look it up.
// Returns whether a step looked a target up in the map (which may run
// Python code).
template <class Target>
bool apply(const std::vector<core::LinkStep> &plan, PyObject *items, std::size_t start, const SymbolView &sv,
           Target &&target) {
  const Names &n = N();
  bool looked_up = false;
  for (const core::LinkStep &s : plan) {
    PyObject *rec = PyTuple_GET_ITEM(items, static_cast<Py_ssize_t>(start + s.record));
    if (s.action == core::LinkAction::set) {
      rt::set_attr(rec, n.ins_idx, sv.value(s.entry));
      continue;
    }
    // looked up in the map itself: a missing target fails there, in its words
    looked_up = true;
    py::object t = target(rec);
    py::object pos = item(sv.map(), t.ptr());
    rt::set_attr(rec, n.ins_idx, pos.ptr());
  }
  return looked_up;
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
  bool code_ran = false;  // since the map was last read
  while (i < count) {
    // a run read plainly: no Python code of ours runs until its plan is carried out
    sv.refresh(code_ran);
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
      code_ran = apply(core::plan_links(run, sv.symbols()), items.ptr(), start, sv, [&](PyObject *rec) {
        return rt::attr(rec, n.target);
      });
      continue;
    }
    // one record read through the Python protocol
    PyObject *rec = PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
    const std::size_t at = i++;
    code_ran = true;
    if (!rt::optional_attr(rec, n.ins_idx)) continue;
    py::object t = rt::optional_attr(rec, n.target);
    if (!t) continue;
    sv.refresh(true);  // reading them may have changed the map
    core::LinkRecord one{true, false, core::kNoTag};
    if (sv.known() && numberable_text(t.ptr())) one = {true, true, sv.name(t.ptr())};
    apply(core::plan_links({one}, sv.symbols()), items.ptr(), at, sv, [&](PyObject *) { return t; });
    code_ran = true;  // setting its ins_idx went through its class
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
