// rt::PyView: the pass access interface over the interpreter's objects.
#include "runtime/ir/ir_view.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ir/ir_factory.h"
#include "runtime/ir/ir_text.h"

namespace velmora::rt {

using irview::Field;
using irview::Obj;
using irview::Read;
using irview::Ref;

// ---- field names ------------------------------------------------------------------

namespace {
// The numeric value of a Field indexes `names`, and `ids` maps the text back to it, so a name
// added to one has to be added to the other.
struct FieldTable {
  std::vector<PyObject *> names;  // interned, kept for the life of the process
  std::unordered_map<std::string, Field> ids;
};
FieldTable &fields() {
  static FieldTable *t = [] {
    auto *ft = new FieldTable();
    // A name's position in this array becomes its id, so the order must match the Field
    // enumerators. The assert below compares just the counts (23 names) and would not notice two
    // swapped entries.
    static const char *const builtin[] = {"tag",     "real_wait_time", "line",     "kernel",     "index_map",
                                          "ir_sub",  "irhead",         "wait_trig", "b_width",   "mode",
                                          "sim_ir_type", "target",     "cmd_idx",  "width",      "trig_source",
                                          "wave_delay", "fifo_id",     "pre_load", "envelope",   "wave",
                                          "freq",    "phase",          "amp"};
    static_assert(sizeof(builtin) / sizeof(builtin[0]) == static_cast<std::size_t>(Field::count));
    for (const char *n : builtin) {
      // The id is the size of `names` before the push, so this step comes first: "tag" gets 0,
      // "real_wait_time" gets 1.
      ft->ids.emplace(n, static_cast<Field>(ft->names.size()));
      ft->names.push_back(key(n));
    }
    return ft;
  }();
  return *t;
}
}  // namespace

// Returns a borrowed reference that the table owns; callers must not release it. An id that was
// never handed out raises IndexError.
PyObject *field_name(Field f) {
  FieldTable &t = fields();
  const auto i = static_cast<std::size_t>(f);
  if (i >= t.names.size()) raise(PyExc_IndexError, "unknown field id");
  return t.names[i];
}

// Looks a name up and, when it is new, gives it the next free id. With the 23 built-in names in
// place, the first unknown name gets 23, the numeric value of Field::count, and asking for it
// again returns the same id.
Field field_id(std::string_view name) {
  FieldTable &t = fields();
  std::string k(name);
  auto it = t.ids.find(k);
  if (it != t.ids.end()) return it->second;
  // The largest id ever given is 0xFFFE; a name beyond that raises OverflowError, while names
  // already known still resolve above.
  if (t.names.size() >= 0xFFFF) raise(PyExc_OverflowError, "too many field names");
  PyObject *s = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (!s) throw py::error_already_set();
  PyUnicode_InternInPlace(&s);
  auto id = static_cast<Field>(t.names.size());
  t.names.push_back(s);  // kept
  t.ids.emplace(std::move(k), id);
  return id;
}

// ---- classification ------------------------------------------------------------------

std::uint32_t PyView::cats(Obj o) { return categories(py(o)); }
irview::Kind PyView::kind(Obj o) { return kind_of(py(o)); }
// The `rt::` is needed: inside the class the bare name would find this method, not the namespace
// function.
bool PyView::exact(Obj o) { return rt::exact(py(o)); }
bool PyView::is_none(Obj o) { return py(o) == Py_None; }

// ---- sequences ---------------------------------------------------------------------

Ref PyView::snapshot(Obj seq) {
  // An exact tuple cannot change, so it is shared with one more reference. Lists, tuple subclasses
  // and other iterables are copied, so later changes to the source do not reach the snapshot.
  PyObject *s = py(seq);
  if (PyTuple_CheckExact(s)) {
    Py_INCREF(s);
    return Ref(*this, obj(s));
  }
  return ref(steal(PySequence_Tuple(s)));
}

std::size_t PyView::size(Obj seq) {
  // Tuples and lists, subclasses included, are measured directly without calling an overridden
  // `__len__`. Just the PyObject_Length path can give a negative count, which means an error is
  // set.
  PyObject *s = py(seq);
  Py_ssize_t n;
  if (PyTuple_Check(s))
    n = PyTuple_GET_SIZE(s);
  else if (PyList_Check(s))
    n = PyList_GET_SIZE(s);
  else
    n = PyObject_Length(s);
  if (n < 0) throw py::error_already_set();
  return static_cast<std::size_t>(n);
}

// The result is borrowed and stays valid while the snapshot lives. A list is refused because
// replacing one of its elements could free an object still in use here.
Obj PyView::item(Obj snap, std::size_t i) {
  PyObject *s = py(snap);
  if (!PyTuple_Check(s)) raise(PyExc_TypeError, "items are borrowed from a snapshot only");
  if (i >= static_cast<std::size_t>(PyTuple_GET_SIZE(s))) raise(PyExc_IndexError, "tuple index out of range");
  return obj(PyTuple_GET_ITEM(s, static_cast<Py_ssize_t>(i)));
}

Ref PyView::list_item(Obj list, std::size_t i) {
  PyObject *l = py(list);
  // Without this check a huge index would turn negative in the cast and be counted from the end of
  // the list. An index merely past the end is reported by PySequence_GetItem itself.
  if (i > static_cast<std::size_t>(PY_SSIZE_T_MAX)) raise(PyExc_IndexError, "list index out of range");
  return ref(steal(PySequence_GetItem(l, static_cast<Py_ssize_t>(i))));
}

void PyView::set_list_item(Obj list, std::size_t i, Obj value) {
  if (i > static_cast<std::size_t>(PY_SSIZE_T_MAX)) raise(PyExc_IndexError, "list assignment index out of range");
  if (PySequence_SetItem(py(list), static_cast<Py_ssize_t>(i), py(value)) < 0) throw py::error_already_set();
}

// The size hint goes unused: PyList_New(n) would make a list already n long with null slots, and
// appended values would land after them.
Ref PyView::new_list(std::size_t) { return ref(steal(PyList_New(0))); }

void PyView::append(Obj list, Obj value) {
  // A list subclass also takes the direct path, so its own `append` is not called. Other objects
  // get a method call whose result is dropped.
  PyObject *l = py(list);
  if (PyList_Check(l)) {
    if (PyList_Append(l, py(value)) < 0) throw py::error_already_set();
    return;
  }
  static PyObject *const name = key("append");
  steal(PyObject_CallMethodOneArg(l, name, py(value)));
}

// ---- fields --------------------------------------------------------------------------

Field PyView::field(std::string_view name) { return field_id(name); }

Ref PyView::get(Obj o, Field f) { return ref(rt::field(py(o), field_name(f))); }

// An absent field comes back as an empty Ref, which lets a caller tell it from a field that holds
// None.
Ref PyView::find(Obj o, Field f) {
  py::object v = find_field(py(o), field_name(f));
  if (!v) return Ref();
  return ref(std::move(v));
}

Read PyView::get_int(Obj o, Field f, std::int64_t &out) { return read_int(py(o), field_name(f), out); }
Read PyView::get_double(Obj o, Field f, double &out) { return read_double(py(o), field_name(f), out); }

// Text is not converted: a field holding 5 gives not_text, and `out` stays as it was for both
// not_text and missing.
Read PyView::get_text(Obj o, Field f, std::string &out) {
  py::object v = find_field(py(o), field_name(f));
  if (!v) return Read::missing;
  if (!PyUnicode_Check(v.ptr())) return Read::not_text;
  Py_ssize_t n;
  // The length comes from `n`, so a NUL inside the text survives. A string with lone surrogates
  // has no UTF-8 form and throws.
  const char *s = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
  if (!s) throw py::error_already_set();
  out.assign(s, static_cast<std::size_t>(n));
  return Read::ok;
}

void PyView::set(Obj o, Field f, Obj value) { set_field(py(o), field_name(f), py(value)); }
void PyView::set_int(Obj o, Field f, std::int64_t value) {
  // `v` owns the new integer until set_field has returned; the call is given just a bare pointer.
  py::object v = pyint(value);
  set_field(py(o), field_name(f), v.ptr());
}
void PyView::set_double(Obj o, Field f, double value) {
  py::object v = pyfloat(value);
  set_field(py(o), field_name(f), v.ptr());
}
void PyView::set_bool(Obj o, Field f, bool value) { set_field(py(o), field_name(f), value ? Py_True : Py_False); }

// ---- members and values ----------------------------------------------------------------

Ref PyView::member(Obj o, irview::Member m) {
  switch (m) {
    case irview::Member::overhead:
      return ref(overhead_of(py(o)));
    case irview::Member::wait_time:
      return ref(wait_time_of(py(o)));
    case irview::Member::duration:
      return ref(duration_of(py(o)));
  }
  // Reached when `m` holds a number outside the enumerators, which the switch lets through.
  raise(PyExc_ValueError, "unknown member");
}

Read PyView::member_int(Obj o, irview::Member m, std::int64_t &out) {
  // `v` keeps the computed member alive while to_int reads it.
  Ref v = member(o, m);
  return to_int(py(v.get()), out);
}

void PyView::text(Obj o, std::string &out) {
  PyObject *p = py(o);
  out.clear();
  py::object made;
  if (keeps_module_str(Py_TYPE(p))) {
    // text_of answers in one of two ways: a null object means the text is already in `out`,
    // otherwise the returned object holds it and is copied below.
    made = text_of(p, type_info(Py_TYPE(p)), &out);
    if (!made) return;  // written into out
  } else {
    made = steal(PyObject_Str(p));
  }
  // PyObject_Str already rejects a result that is not a string, so this check matters for an
  // object handed back by text_of.
  if (!PyUnicode_Check(made.ptr())) {
    PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(made.ptr())->tp_name);
    throw py::error_already_set();
  }
  Py_ssize_t n;
  const char *s = PyUnicode_AsUTF8AndSize(made.ptr(), &n);
  if (!s) throw py::error_already_set();
  out.assign(s, static_cast<std::size_t>(n));
}

Read PyView::as_int(Obj value, std::int64_t &out) { return to_int(py(value), out); }
Read PyView::as_double(Obj value, double &out) { return to_double(py(value), out); }
Ref PyView::int_value(std::int64_t value) { return ref(pyint(value)); }
Ref PyView::none() { return ref(py::none()); }

// ---- new objects -----------------------------------------------------------------------

Ref PyView::make(irview::Kind kind, std::int64_t line) {
  py::object o = make_ir(kind);
  if (line != 0) {
    py::object v = pyint(line);
    set_field(o.ptr(), field_name(Field::line), v.ptr());
  }
  return ref(std::move(o));
}
Ref PyView::make_delay(std::int64_t cycles, std::int64_t line) { return ref(rt::make_delay(cycles, line)); }
Ref PyView::make_jump(Obj target, std::int64_t line) { return ref(rt::make_jump(py(target), line)); }
Ref PyView::copy(Obj o) { return ref(copy_ir(py(o))); }

// The X forms accept a null handle, so retaining or releasing one does nothing.
void PyView::retain(Obj o) noexcept { Py_XINCREF(py(o)); }
void PyView::release(Obj o) noexcept { Py_XDECREF(py(o)); }

}  // namespace velmora::rt
