// Queue compilation: flattening (_compile), the flat command list (compile)
// with its placeholders resolved, and the printed listing (lookup).
#include <cstdint>
#include <string>
#include <vector>

#include "module_parts.h"
#include "core/brisq/handoff.h"
#include "core/brisq/listing.h"

namespace velmora::bind::brisq {

namespace {

// Append every element of a nested queue's lowering to out.
void extend(PyObject *out, PyObject *items) {
  if (PyList_CheckExact(items)) {
    const Py_ssize_t n = PyList_GET_SIZE(out);
    // Replacing the empty slice at the end splices all items in at once: 3 elements in out and 2
    // in items give 5.
    if (PyList_SetSlice(out, n, n, items) < 0) throw_py();
    return;
  }
  py::object it = steal(PyObject_GetIter(items));
  while (PyObject *raw = PyIter_Next(it.ptr())) {
    py::object item = steal(raw);
    if (PyList_Append(out, item.ptr()) < 0) throw_py();
  }
  // PyIter_Next returns null both at the end and on an error, so only the pending exception tells
  // a finished loop from a broken one.
  if (PyErr_Occurred()) throw_py();
}


bool is_record_type(PyObject *o) { return record_index(Py_TYPE(o)) >= 0; }

}  // namespace

void append_definitions(PyObject *out, PyObject *self, PyObject *table_name) {
  py::object table = rt::attr(self, table_name);
  py::object keys = steal(PySequence_List(table.ptr()));
  // Sorting makes the order of the definitions independent of the order of insertion; keys that
  // cannot be compared with each other raise here.
  if (PyList_Sort(keys.ptr()) < 0) throw_py();
  py::object snapshot = steal(PySequence_Tuple(keys.ptr()));
  const Py_ssize_t n = PyTuple_GET_SIZE(snapshot.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Each handle is looked up afresh, so if an earlier format() call removed this key from the
    // table, the lookup raises.
    py::object handle = steal(PyObject_GetItem(table.ptr(), PyTuple_GET_ITEM(snapshot.ptr(), i)));
    py::object rec = call_method(handle.ptr(), st().n.format);
    if (PyList_Append(out, rec.ptr()) < 0) throw_py();
  }
}

namespace {

// Returns a borrowed reference, or null for an empty list. The size macro checks nothing, so the
// argument must be a real list.
PyObject *last_of(PyObject *list) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  return n ? PyList_GET_ITEM(list, n - 1) : nullptr;
}

// ---- placeholder resolution ----

struct Entry {
  py::object target;  // the element's target, or null when it has none
  bool placeholder = false;
};

// Ids of exact-str tags, for the linear hand-off.
struct TagIds {
  py::object ids = steal(PyDict_New());
  std::uint32_t count = 0;
  std::uint32_t id_of(PyObject *tag) {
    PyObject *found = PyDict_GetItemWithError(ids.ptr(), tag);
    if (found) return static_cast<std::uint32_t>(PyLong_AsUnsignedLong(found));
    if (PyErr_Occurred()) throw_py();
    py::object id = steal(PyLong_FromUnsignedLong(count));
    if (PyDict_SetItem(ids.ptr(), tag, id.ptr()) < 0) throw_py();
    // Ids run from 0 in the order tags are first seen, so they can index a vector.
    return count++;
  }
  long find(PyObject *tag) const {
    PyObject *found = PyDict_GetItemWithError(ids.ptr(), tag);
    if (found) return static_cast<long>(PyLong_AsUnsignedLong(found));
    if (PyErr_Occurred()) throw_py();
    // Unlike id_of, an unknown tag is not added: -1 says that no hand-off mentions it.
    return -1;
  }
};

}  // namespace

// Tags and targets that are exact strings go through the linear hand-off;
// any other value is compared with ==, placeholder by placeholder, as the
// hand-offs run.
py::object resolve_placeholders(PyObject *work_list) {
  const State &s = st();
  const Names &n = s.n;
  // The tuple holds every element while the attribute reads and writes below may run user code
  // that changes the list.
  py::object work = steal(PySequence_Tuple(work_list));
  const Py_ssize_t size = PyTuple_GET_SIZE(work.ptr());
  std::vector<Entry> entries(static_cast<std::size_t>(size));
  std::vector<Py_ssize_t> places;  // positions of the placeholders
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject *e = PyTuple_GET_ITEM(work.ptr(), i);
    Entry &en = entries[static_cast<std::size_t>(i)];
    en.placeholder = is_instance(e, s.QInsPlaceholder);
    if (en.placeholder) places.push_back(i);
    if (py::object t = rt::optional_attr(e, n.target)) en.target = std::move(t);
  }
  py::object result = steal(PyList_New(0));
  if (places.empty()) {
    // With no placeholder no target can change, so the elements go unchanged into a new list.
    if (PyList_SetSlice(result.ptr(), 0, 0, work.ptr()) < 0) throw_py();
    return result;
  }
  // the hand-offs: (placeholder tag, successor tag), in list order
  std::vector<std::pair<py::object, py::object>> pairs;
  pairs.reserve(places.size());
  bool all_text = true;
  for (Py_ssize_t p : places) {
    if (p + 1 >= size)
      raise(PyExc_RuntimeError, "a QInsPlaceholder ends the compiled list: it stands for no command");
    py::object from = rt::attr(PyTuple_GET_ITEM(work.ptr(), p), n.tag);
    py::object to = rt::attr(PyTuple_GET_ITEM(work.ptr(), p + 1), n.tag);
    // One tag that is not an exact str turns the id route off for the whole list.
    all_text = all_text && PyUnicode_CheckExact(from.ptr()) && PyUnicode_CheckExact(to.ptr());
    pairs.emplace_back(std::move(from), std::move(to));
  }
  TagIds ids;
  std::vector<velmora::brisq::Handoff> handoffs;
  std::vector<py::object> id_tags;
  std::vector<std::uint32_t> final_ids;
  if (all_text) {
    for (const auto &pr : pairs) {
      const std::uint32_t a = ids.id_of(pr.first.ptr());
      // A new id equals the current size of id_tags, which keeps id_tags[id] the text of that id.
      // For the pairs (A, B) and (B, C), A gets 0, B 1 and C 2; B is not pushed again, and the
      // hand-offs are {0, 1} and {1, 2}.
      if (a == id_tags.size()) id_tags.push_back(pr.first);
      const std::uint32_t b = ids.id_of(pr.second.ptr());
      if (b == id_tags.size()) id_tags.push_back(pr.second);
      handoffs.push_back({a, b});
    }
    final_ids = velmora::brisq::final_targets(handoffs, ids.count);
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    Entry &en = entries[static_cast<std::size_t>(i)];
    PyObject *e = PyTuple_GET_ITEM(work.ptr(), i);
    if (en.target) {
      py::object now = en.target;
      if (all_text && PyUnicode_CheckExact(now.ptr())) {
        const long id = ids.find(now.ptr());
        if (id >= 0) now = id_tags[final_ids[static_cast<std::size_t>(id)]];
      } else {
        // The value found so far is carried through the pairs in list order. With placeholders P1
        // and P2 in a row before X, the pairs are (P1, P2) and (P2, X), so a target P1 becomes P2
        // and then X in one pass.
        for (const auto &pr : pairs) {
          int eq = PyObject_RichCompareBool(now.ptr(), pr.first.ptr(), Py_EQ);
          if (eq < 0) throw_py();
          if (eq) now = pr.second;
        }
      }
      // This compares identity, not equality: a target nothing moved is not written back, while an
      // equal but separate string still is.
      if (now.ptr() != en.target.ptr()) rt::set_attr(e, n.target, now);
    }
    // Placeholders are dropped only now, because the pairs above needed their positions to find
    // each successor.
    if (!en.placeholder && PyList_Append(result.ptr(), e) < 0) throw_py();
  }
  return result;
}

py::object plain_compile(PyObject *self) {
  const State &s = st();
  py::object items = rt::attr(self, s.n.i_set);
  // A nested _compile may run user code that changes i_set; the tuple keeps this walk to the items
  // present at the start.
  py::object snapshot = steal(PySequence_Tuple(items.ptr()));
  py::object out = steal(PyList_New(0));
  const Py_ssize_t n = PyTuple_GET_SIZE(snapshot.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *item = PyTuple_GET_ITEM(snapshot.ptr(), i);
    // The exact record test comes first, so ordinary commands skip the instance check, which can
    // run user code.
    if (!is_record_type(item) && is_instance(item, s.InstructionQ)) {
      // The call goes through the object, so an overridden _compile is honoured; extend then
      // accepts any iterable it returns.
      py::object sub = call_method(item, s.n._compile);
      extend(out.ptr(), sub.ptr());
    } else {
      // Copies go into the list because resolve_placeholders sets targets on its elements; the
      // queue's own records keep theirs.
      py::object c = shallow_copy(item);
      if (PyList_Append(out.ptr(), c.ptr()) < 0) throw_py();
    }
  }
  return out;
}

PyObject *q_compile_flat(PyObject *self, PyObject *) {
  return guarded([&] {
    GcPause pause;
    return plain_compile(self);
  });
}

PyObject *q_compile(PyObject *self, PyObject *) {
  return guarded([&] {
    GcPause pause;
    const State &s = st();
    const Names &n = s.n;
    py::object work = steal(PyList_New(0));
    append_definitions(work.ptr(), self, n.f_set);
    append_definitions(work.ptr(), self, n.e_set);
    py::object planned;
    // A false return leaves work holding just the definitions, so the route below goes on with the
    // same list.
    if (compile_planned(self, work.ptr(), planned)) return planned;
    py::object flat = call_method(self, n._compile);
    extend(work.ptr(), flat.ptr());
    PyObject *last = last_of(work.ptr());
    // An empty list has no last element and gets a wait too, so the list is not empty when the
    // tail is read below. A list ending in a QInsWait gets only the end, and one ending in a
    // QInsEnd gets neither.
    if (!last || !is_instance(py::object(borrow(last)).ptr(), s.wait_or_end)) {
      py::object w = call_method(self, n.wait);
      if (PyList_Append(work.ptr(), w.ptr()) < 0) throw_py();
    }
    // The last element is read again, since a wait may just have been appended.
    py::object tail = borrow(last_of(work.ptr()));
    if (!is_instance(tail.ptr(), s.QInsEnd)) {
      py::object e = call_method(self, n.end);
      if (PyList_Append(work.ptr(), e.ptr()) < 0) throw_py();
    }
    return resolve_placeholders(work.ptr());
  });
}

PyObject *q_lookup(PyObject *self, PyObject *) {
  return guarded([&] {
    py::object compiled = call_method(self, st().n.compile);
    py::object items = steal(PySequence_Tuple(compiled.ptr()));
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    std::string out = velmora::brisq::kListingOpen;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject *e = PyTuple_GET_ITEM(items.ptr(), i);
      py::object t = PyUnicode_Check(e) ? borrow(e) : str_of(e);
      Py_UCS4 *cps = PyUnicode_AsUCS4Copy(t.ptr());
      if (!cps) throw_py();
      // The copy has an extra null at its end, so the length comes from the string itself.
      const Py_ssize_t len = PyUnicode_GET_LENGTH(t.ptr());
      std::vector<std::uint32_t> v(cps, cps + len);
      PyMem_Free(cps);
      out += velmora::brisq::kListingIndent;
      velmora::brisq::append_json_string(out, v.data(), v.size());
      // The last element takes no comma; with 3 items, commas follow items 0 and 1.
      if (i + 1 < n) out += ',';
      out += '\n';
    }
    out += velmora::brisq::kListingClose;
    // print(text): the text, then a line end, through sys.stdout
    PyObject *stdout_ = PySys_GetObject("stdout");  // borrowed
    // With no stdout nothing is printed, but the compilation has already run and its errors still
    // reach the caller.
    if (!stdout_ || stdout_ == Py_None) return py::none();
    // A write may replace sys.stdout and drop the borrowed reference; holding the file keeps it
    // alive, and both writes go to the same one.
    py::object file = borrow(stdout_);
    py::object txt = steal(PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
    call_method(file.ptr(), st().n.write, txt.ptr());
    call_method(file.ptr(), st().n.write, st().n.s_newline);
    return py::none();
  });
}

}  // namespace velmora::bind::brisq
