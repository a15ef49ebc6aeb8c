// The core's trig_line: one read-only sequence of ints per core, backed by
// the trigger line's runs, so a train of any length costs nothing until it
// is read, and what it reads is always the core's line as it is now (reset
// empties it in place). Registered as a collections.abc.Sequence.
#include <string>

#include "core/simulator/trigger_times.h"
#include "sequencer_core.h"

namespace velmora::bind::simulator {

PyTypeObject *trig_line_type = nullptr;

namespace {

PyTypeObject *trig_iter_type = nullptr;

struct LineObject {
  PyObject_HEAD
  PyObject *core;  // owned; null once cleared by the garbage collector
};

struct IterObject {
  PyObject_HEAD
  PyObject *line;  // owned; null once exhausted
  std::uint64_t index;
  std::size_t run;
  std::int64_t offset;
};

const sim::TriggerLine &line_of(PyObject *self) {
  static const sim::TriggerLine empty;
  PyObject *core = reinterpret_cast<LineObject *>(self)->core;
  if (!core) return empty;
  CoreObject *c = reinterpret_cast<CoreObject *>(core);
  return c->state ? c->state->line : empty;
}

// What a value compared with the times can be: an int64, something that
// equals no time (an int past 64 bits, a float with a fraction, NaN), or an
// object whose equality only the interpreter can tell.
struct Probe {
  enum class Kind { Time, Never, Generic } kind;
  std::int64_t time = 0;
};
Probe probe(PyObject *value) {
  if (PyLong_CheckExact(value) || PyBool_Check(value)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) return {Probe::Kind::Never};
    if (v == -1 && PyErr_Occurred()) throw_py();
    return {Probe::Kind::Time, v};
  }
  if (PyFloat_CheckExact(value)) {
    auto t = sim::time_equal_to(PyFloat_AS_DOUBLE(value));
    return t ? Probe{Probe::Kind::Time, *t} : Probe{Probe::Kind::Never};
  }
  return {Probe::Kind::Generic};
}

// Whether time i equals `value` by the interpreter's ==.
bool generic_equal(std::int64_t time, PyObject *value) {
  py::object t = steal(PyLong_FromLongLong(time));
  int r = PyObject_RichCompareBool(t.ptr(), value, Py_EQ);
  if (r < 0) throw_py();
  return r != 0;
}

// First index in [start, stop) holding `value`, or -1.
std::int64_t find_index(PyObject *self, PyObject *value, std::uint64_t start, std::uint64_t stop) {
  Probe p = probe(value);
  if (p.kind == Probe::Kind::Never) return -1;
  if (p.kind == Probe::Kind::Time) {
    auto i = sim::find_time(line_of(self), p.time, start, stop);
    return i ? static_cast<std::int64_t>(*i) : -1;
  }
  py::object keep = borrow(self);
  // the user's == may change the line: the engine reads it anew at every step
  auto i = sim::find_where([self]() -> const sim::TriggerLine & { return line_of(self); }, start, stop,
                           [value](std::int64_t t) { return generic_equal(t, value); });
  return i ? static_cast<std::int64_t>(*i) : -1;
}

// ---- the sequence protocol ----
Py_ssize_t line_length(PyObject *self) { return static_cast<Py_ssize_t>(line_of(self).size()); }

PyObject *line_item(PyObject *self, Py_ssize_t i) {
  const sim::TriggerLine &line = line_of(self);
  if (i < 0 || static_cast<std::uint64_t>(i) >= line.size()) {
    PyErr_SetString(PyExc_IndexError, "trig_line index out of range");
    return nullptr;
  }
  return PyLong_FromLongLong(line.at(static_cast<std::uint64_t>(i)));
}

PyObject *line_slice(PyObject *self, PyObject *slice) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return nullptr;  // may run __index__
  const sim::TriggerLine &line = line_of(self);
  PyObject *list;
  Py_ssize_t n;
  for (;;) {
    std::uint64_t version = line.version();
    Py_ssize_t a = start, b = stop;
    n = PySlice_AdjustIndices(static_cast<Py_ssize_t>(line.size()), &a, &b, step);
    list = PyList_New(n);
    if (!list) {
      PyErr_Format(PyExc_MemoryError, "a list of %zd trigger times does not fit in memory", n);
      return nullptr;
    }
    if (line.version() == version) {  // the allocation may run the collector, and so any __del__
      start = a;
      break;
    }
    Py_DECREF(list);
  }
  // no Python code runs below: the line stays as it is
  Py_ssize_t k = 0;
  bool made = sim::each_stepped(line, start, step, static_cast<std::uint64_t>(n), [&](std::int64_t time) {
    PyObject *t = PyLong_FromLongLong(time);
    if (!t) return false;
    PyList_SET_ITEM(list, k++, t);
    return true;
  });
  if (!made) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

PyObject *line_subscript(PyObject *self, PyObject *item) {
  if (PySlice_Check(item)) return line_slice(self, item);
  if (!PyIndex_Check(item)) {
    PyErr_Format(PyExc_TypeError, "trig_line indices must be integers or slices, not %.200s", Py_TYPE(item)->tp_name);
    return nullptr;
  }
  Py_ssize_t i = PyNumber_AsSsize_t(item, PyExc_IndexError);  // may run __index__
  if (i == -1 && PyErr_Occurred()) return nullptr;
  if (i < 0) i += line_length(self);  // the length as it is after the conversion
  return line_item(self, i);
}

int line_contains(PyObject *self, PyObject *value) {
  bool found = false;
  if (guarded_status([&] { found = find_index(self, value, 0, UINT64_MAX) >= 0; }) < 0) return -1;
  return found;
}

// ---- comparison: equal to a list (or another trig_line) of the same ints ----
PyObject *line_richcompare(PyObject *self, PyObject *other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !(PyList_Check(other) || PyObject_TypeCheck(other, trig_line_type)))
    Py_RETURN_NOTIMPLEMENTED;
  return guarded([&]() -> PyObject * {
    py::object keep_self = borrow(self), keep_other = borrow(other);
    bool equal;
    if (!PyList_Check(other)) {
      equal = sim::same_times(line_of(self), line_of(other));
    } else {
      // as list == list; an item's == may change either, so the engine
      // reads both lengths anew at every step
      equal = sim::equals_items(
          [self]() -> const sim::TriggerLine & { return line_of(self); },
          [other] { return static_cast<std::uint64_t>(PyList_GET_SIZE(other)); },
          [other](std::uint64_t i, std::int64_t t) {
            PyObject *item = PyList_GET_ITEM(other, static_cast<Py_ssize_t>(i));
            if (PyLong_CheckExact(item)) {
              int overflow = 0;
              long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
              return !overflow && v == t;
            }
            py::object held = borrow(item);
            return generic_equal(t, held.ptr());
          });
    }
    return PyBool_FromLong(equal == (op == Py_EQ));
  });
}

// [t0, t1, ...]: every time of a line of up to 20, else the first 10 and the last 3.
PyObject *line_repr(PyObject *self) {
  return guarded([&]() -> PyObject * {
    std::string out = sim::preview_text(line_of(self));
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
  });
}

// ---- index and count ----
PyObject *line_index(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
  if (nargs < 1 || nargs > 3) {
    PyErr_Format(PyExc_TypeError, "index expected 1 to 3 arguments, got %zd", nargs);
    return nullptr;
  }
  Py_ssize_t bounds[2] = {0, PY_SSIZE_T_MAX};
  for (Py_ssize_t k = 1; k < nargs; ++k) {
    if (!PyIndex_Check(args[k])) {
      PyErr_SetString(PyExc_TypeError, "slice indices must be integers or have an __index__ method");
      return nullptr;
    }
    bounds[k - 1] = PyNumber_AsSsize_t(args[k], nullptr);  // clamped, as list.index does
    if (bounds[k - 1] == -1 && PyErr_Occurred()) return nullptr;
  }
  // the line's length as it is after the conversions
  const sim::SearchBounds within = sim::search_bounds(bounds[0], bounds[1], line_of(self).size());
  return guarded([&]() -> PyObject * {
    std::int64_t i = find_index(self, args[0], within.start, within.stop);
    if (i >= 0) return PyLong_FromLongLong(i);
    PyErr_Format(PyExc_ValueError, "%R is not in trig_line", args[0]);
    return nullptr;
  });
}

PyObject *line_count(PyObject *self, PyObject *value) {
  return guarded([&]() -> PyObject * {
    py::object keep = borrow(self);
    Probe p = probe(value);
    std::uint64_t found = 0;
    if (p.kind == Probe::Kind::Time) {
      found = sim::count_time(line_of(self), p.time);
    } else if (p.kind == Probe::Kind::Generic) {
      found = sim::count_where([self]() -> const sim::TriggerLine & { return line_of(self); },
                               [value](std::int64_t t) { return generic_equal(t, value); });
    }
    return PyLong_FromUnsignedLongLong(found);
  });
}

// ---- iteration: lazy, reading the line as it is at each step ----
PyObject *line_iter(PyObject *self) {
  auto *it = PyObject_GC_New(IterObject, trig_iter_type);
  if (!it) return nullptr;
  it->line = Py_NewRef(self);
  it->index = 0;
  it->run = 0;
  it->offset = 0;
  PyObject_GC_Track(it);
  return reinterpret_cast<PyObject *>(it);
}

PyObject *iter_next(PyObject *self) {
  auto *it = reinterpret_cast<IterObject *>(self);
  if (!it->line) return nullptr;
  const sim::TriggerLine &line = line_of(it->line);
  if (it->index >= line.size()) {
    Py_CLEAR(it->line);  // exhausted for good, as a list iterator is
    return nullptr;
  }
  sim::TriggerCursor cur{it->index, it->run, it->offset};
  std::int64_t t = cur.at(line, it->index);
  cur.advance(line);
  it->index = cur.index;
  it->run = cur.run;
  it->offset = cur.offset;
  return PyLong_FromLongLong(t);
}

PyObject *iter_length_hint(PyObject *self, PyObject *) {
  auto *it = reinterpret_cast<IterObject *>(self);
  std::uint64_t n = it->line ? line_of(it->line).size() : 0;
  return PyLong_FromUnsignedLongLong(n > it->index ? n - it->index : 0);
}

// ---- housekeeping ----
int line_traverse(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<LineObject *>(self)->core);
  return 0;
}
int line_clear(PyObject *self) {
  Py_CLEAR(reinterpret_cast<LineObject *>(self)->core);
  return 0;
}
void line_dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  line_clear(self);
  dealloc_heap(self);
}
int iter_traverse(PyObject *self, visitproc visit, void *arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<IterObject *>(self)->line);
  return 0;
}
int iter_clear(PyObject *self) {
  Py_CLEAR(reinterpret_cast<IterObject *>(self)->line);
  return 0;
}
void iter_dealloc(PyObject *self) {
  PyObject_GC_UnTrack(self);
  iter_clear(self);
  PyTypeObject *tp = Py_TYPE(self);
  PyObject_GC_Del(self);
  Py_DECREF(tp);
}

PyMethodDef line_methods[] = {
    {"index", VELMORA_FN(line_index), METH_FASTCALL,
     "index($self, value, start=0, stop=sys.maxsize, /)\n--\n\n"
     "The first index of `value` (between start and stop); ValueError when it is not there."},
    {"count", line_count, METH_O, "count($self, value, /)\n--\n\nThe number of times `value` occurs."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef iter_methods[] = {
    {"__length_hint__", iter_length_hint, METH_NOARGS,
     "__length_hint__($self, /)\n--\n\nThe number of times not yet read."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

py::object trig_line_of(PyObject *core) {
  CoreObject *c = as_core(core);
  if (!c->trig_line_view) {
    PyObject *obj = PyType_GenericAlloc(trig_line_type, 0);
    if (!obj) throw_py();
    reinterpret_cast<LineObject *>(obj)->core = Py_NewRef(core);
    if (c->trig_line_view) {  // made meanwhile (the allocation may run the collector)
      Py_DECREF(obj);
    } else {
      c->trig_line_view = obj;
    }
  }
  return borrow(c->trig_line_view);
}

void make_trig_line_type(py::module_ &) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char *>(
                      "The trigger times a sequencer core has laid out, in the order of laying out: a read-only "
                      "sequence of ints (len, indexing, slicing to a list, iteration, == with a list), read "
                      "from the core's trains as they are now, so a train of any length costs nothing until "
                      "it is read.")},
      {Py_tp_dealloc, reinterpret_cast<void *>(line_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void *>(line_traverse)},
      {Py_tp_clear, reinterpret_cast<void *>(line_clear)},
      {Py_tp_repr, reinterpret_cast<void *>(line_repr)},
      {Py_tp_hash, reinterpret_cast<void *>(PyObject_HashNotImplemented)},
      {Py_tp_richcompare, reinterpret_cast<void *>(line_richcompare)},
      {Py_tp_iter, reinterpret_cast<void *>(line_iter)},
      {Py_sq_length, reinterpret_cast<void *>(line_length)},
      {Py_sq_item, reinterpret_cast<void *>(line_item)},
      {Py_sq_contains, reinterpret_cast<void *>(line_contains)},
      {Py_mp_length, reinterpret_cast<void *>(line_length)},
      {Py_mp_subscript, reinterpret_cast<void *>(line_subscript)},
      {Py_tp_methods, line_methods},
      {0, nullptr}};
  static PyType_Spec spec = {"velmora.orvix._simulator.TriggerLine", sizeof(LineObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                                 Py_TPFLAGS_SEQUENCE,
                             slots};
  trig_line_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
  if (!trig_line_type) throw_py();
  static PyType_Slot iter_slots[] = {
      {Py_tp_doc, const_cast<char *>("An iterator over a core's trigger times.")},
      {Py_tp_dealloc, reinterpret_cast<void *>(iter_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void *>(iter_traverse)},
      {Py_tp_clear, reinterpret_cast<void *>(iter_clear)},
      {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void *>(iter_next)},
      {Py_tp_methods, iter_methods},
      {0, nullptr}};
  static PyType_Spec iter_spec = {"velmora.orvix._simulator.TriggerLineIterator", sizeof(IterObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                  iter_slots};
  trig_iter_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&iter_spec));
  if (!trig_iter_type) throw_py();
  py::module_ abc = py::module_::import("collections.abc");
  steal(PyObject_CallMethod(abc.attr("Sequence").ptr(), "register", "O", reinterpret_cast<PyObject *>(trig_line_type)));
}

}  // namespace velmora::bind::simulator
