// FakeKVXCCore: the layout, fields, garbage-collector support, copying and
// pickling of the sequencer core. Its operations are in core_methods.cpp.
#include <vector>

#include "conversions.h"
#include "sequencer_core.h"

namespace velmora::bind::simulator {

// Defines the Python type of the sequencer core and how its instances are stored, collected and
// pickled. Six fields are owned Python references and five are integers inside the C++ state; each
// group is reached by an index that the attribute table, the collector hooks and the pickling code
// share. `core_new` creates the C++ parts before `__init__` runs, and the accessors rely on that.
// `make_core_type` has to run before `as_core` is used, since it sets the type pointer checked
// there. `__setstate__` reads and checks the saved values before it writes to the core.
PyTypeObject *core_type = nullptr;

namespace {

// The index is shared with `kObjectFields`, the OBJ_FIELD entries and the loops that run to 6. A
// new field needs a change in each of them; a field left out of the loops would be hidden from the
// collector and from pickling.
PyObject **object_field(CoreObject *c, int which) {
  switch (which) {
    case 0: return &c->simulator;
    case 1: return &c->cache;
    case 2: return &c->registers;
    case 3: return &c->sequence;
    case 4: return &c->native_loop_reg;
    default: return &c->event_queue;
  }
}
// The order must match the cases of `object_field`. The names are also keys of the pickled state,
// so after a renaming, older states would restore that field as missing.
const char *const kObjectFields[] = {"simulator", "cache", "registers", "sequence", "native_loop_reg", "event_queue"};

// Copying and unpickling normally create the object through `__new__` alone and then call
// `__setstate__`, so the jump map and the state have to be made here and not in `__init__`. The
// allocation is zero-filled, which leaves the object fields missing until they are set.
PyObject *core_new(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  // If one of the allocations below throws, this reference releases the half-made object.
  // Deallocation copes with that, because a null `jumps` is tested for and deleting a null pointer
  // does nothing.
  py::object owned = steal(self);
  auto *c = reinterpret_cast<CoreObject *>(self);
  return guarded([&]() -> PyObject * {
    c->jumps = new JumpMap();
    c->state = new sim::CoreState();
    return owned.release().ptr();
  });
}

int core_traverse(PyObject *self, visitproc visit, void *arg) {
  auto *c = reinterpret_cast<CoreObject *>(self);
  // An instance of a heap type owns a reference to its type, and the collector must be told of it
  // to find cycles that pass through the class.
  Py_VISIT(Py_TYPE(self));
  for (int i = 0; i < 6; ++i) Py_VISIT(*object_field(c, i));
  Py_VISIT(c->trig_line_view);
  // The map holds references to instruction objects, which may lead back to this core. It can
  // still be null if a collection starts while `core_new` is running.
  if (c->jumps) return c->jumps->traverse(visit, arg);
  return 0;
}

// Breaks reference cycles but keeps the C++ parts, so Python code that still reaches the core
// finds missing attributes and an empty map instead of freed memory.
int core_clear(PyObject *self) {
  auto *c = reinterpret_cast<CoreObject *>(self);
  for (int i = 0; i < 6; ++i) Py_CLEAR(*object_field(c, i));
  Py_CLEAR(c->trig_line_view);
  if (c->jumps) c->jumps->clear();
  return 0;
}

void core_dealloc(PyObject *self) {
  // Untracking comes first: releasing the fields can start a collection, which must not traverse
  // an object that is being taken apart. The references go next, while the jump map still exists.
  PyObject_GC_UnTrack(self);
  core_clear(self);
  auto *c = reinterpret_cast<CoreObject *>(self);
  delete c->jumps;
  delete c->state;
  c->jumps = nullptr;
  c->state = nullptr;
  dealloc_heap(self);
}

// ---- object fields: any value, as plain attributes are ----
PyObject *get_object(PyObject *self, void *closure) {
  // The closure is not an address: it carries the field's index, put there by OBJ_FIELD.
  int which = static_cast<int>(reinterpret_cast<std::intptr_t>(closure));
  PyObject *v = *object_field(reinterpret_cast<CoreObject *>(self), which);
  if (!v) {
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'", Py_TYPE(self)->tp_name,
                 kObjectFields[which]);
    return nullptr;
  }
  return Py_NewRef(v);
}

int set_object(PyObject *self, PyObject *value, void *closure) {
  int which = static_cast<int>(reinterpret_cast<std::intptr_t>(closure));
  PyObject **slot = object_field(reinterpret_cast<CoreObject *>(self), which);
  // `value` is null for a `del`, and storing that null makes the next read raise AttributeError.
  // The new reference is taken before the old one is released, so assigning a field to itself does
  // not free the object.
  Py_XINCREF(value);
  Py_XSETREF(*slot, value);  // None deletes nothing: a deleted field reads as missing
  return 0;
}

// ---- integer fields, kept in C++ ----
std::int64_t *int_field(CoreObject *c, int which) {
  switch (which) {
    case 0: return &c->state->pointer;
    case 1: return &c->state->clock;
    case 2: return &c->state->time_line_num;
    case 3: return &c->state->trig_period;
    default: return &c->state->trig_num;
  }
}
// Same order as the cases of `int_field`; these names are also required keys of a pickled state.
const char *const kIntFields[] = {"current_pointer", "clock_count", "time_line_num", "trig_period", "trig_num"};

PyObject *get_int(PyObject *self, void *closure) {
  int which = static_cast<int>(reinterpret_cast<std::intptr_t>(closure));
  return PyLong_FromLongLong(*int_field(reinterpret_cast<CoreObject *>(self), which));
}

int set_int(PyObject *self, PyObject *value, void *closure) {
  int which = static_cast<int>(reinterpret_cast<std::intptr_t>(closure));
  // A C++ integer has no missing state, so deletion is refused here, unlike for the object fields.
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "cannot delete '%s'", kIntFields[which]);
    return -1;
  }
  return guarded_status([&] {
    // The conversion may run a user's `__index__`, so it finishes before the field is touched, and
    // a failure leaves the old value. An assigned float is a TypeError, even 1.0.
    std::int64_t v = index_int64(value, kIntFields[which]);
    *int_field(reinterpret_cast<CoreObject *>(self), which) = v;
  });
}

PyObject *get_idle(PyObject *self, void *) {
  return PyBool_FromLong(reinterpret_cast<CoreObject *>(self)->state->idle);
}
int set_idle(PyObject *self, PyObject *value, void *) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete 'idle'");
    return -1;
  }
  // Any object is accepted by its truth value; -1 means that its `__bool__` or `__len__` raised.
  int t = PyObject_IsTrue(value);
  if (t < 0) return -1;
  reinterpret_cast<CoreObject *>(self)->state->idle = t != 0;
  return 0;
}

// trig_line: the core's one sequence object over its trigger line.
PyObject *get_trig_line(PyObject *self, void *) {
  return guarded([&]() -> PyObject * {
    return trig_line_of(self).release().ptr();
  });
}

int set_trig_line(PyObject *self, PyObject *value, void *) {
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete 'trig_line'");
    return -1;
  }
  return guarded_status([&] {
    // a snapshot first: the items' conversions may run Python code
    py::object items = steal(PySequence_Tuple(value));
    // The times are collected here first, so one bad item raises and leaves the trigger line
    // unchanged.
    std::vector<std::int64_t> times;
    Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    times.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) times.push_back(index_int64(PyTuple_GET_ITEM(items.ptr(), i), "trigger time"));
    reinterpret_cast<CoreObject *>(self)->state->line.assign(times);
  });
}

// jump_target: a new dict of each instruction object's position.
PyObject *get_jump_target(PyObject *self, void *) {
  return guarded([&]() -> PyObject * {
    // This is a copy of the entries, so Python code run by hashing the keys cannot disturb the
    // loop.
    auto entries = reinterpret_cast<CoreObject *>(self)->jumps->entries();
    py::object d = steal(PyDict_New());
    for (auto &[key, pos] : entries) {
      py::object p = steal(PyLong_FromLongLong(pos));
      // The keys must be hashable, and keys that compare equal share one entry, which holds the
      // later position. Pickling stores pairs in a list and does not have this limit.
      if (PyDict_SetItem(d.ptr(), key.ptr(), p.ptr()) < 0) throw_py();
    }
    return d.release().ptr();
  });
}

#define OBJ_FIELD(n, i, doc) {n, get_object, set_object, doc, reinterpret_cast<void *>(std::intptr_t{i})}
#define INT_FIELD(n, i, doc) {n, get_int, set_int, doc, reinterpret_cast<void *>(std::intptr_t{i})}
PyGetSetDef core_getset[] = {
    OBJ_FIELD("simulator", 0, "The owning simulator; the walk reads its kernel."),
    OBJ_FIELD("cache", 1, "Kept state: 10240 unsigned 32-bit integers."),
    OBJ_FIELD("registers", 2, "Kept state: 16 unsigned 32-bit integers."),
    OBJ_FIELD("sequence", 3, "The simulation instructions walked, in program order (held, not copied)."),
    OBJ_FIELD("native_loop_reg", 4, "Kept state: four integers (the walk counts loops on counters of its own, kept with the position)."),
    OBJ_FIELD("event_queue", 5, "Kept state: a list."),
    {"idle", get_idle, set_idle, "True once a walk has run past the last instruction.", nullptr},
    {"trig_line", get_trig_line, set_trig_line, "The trigger times laid out so far, in the order of laying out: one read-only sequence per "
     "core, read lazily from the trains (reset empties it in place); assigning a list replaces its times.",
     nullptr},
    {"jump_target", get_jump_target, nullptr, "The position of each instruction object of the sequence.", nullptr},
    INT_FIELD("current_pointer", 0, "Position in the sequence of the next instruction to execute."),
    INT_FIELD("clock_count", 1, "Start time, in output samples, of the next instruction handed out."),
    INT_FIELD("time_line_num", 2, "Kept state."),
    INT_FIELD("trig_period", 3, "Spacing of the pending trigger train."),
    INT_FIELD("trig_num", 4, "Number of triggers of the pending train still to lay out."),
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---- copying and pickling: the fields as a dict, like a plain object ----
PyObject *core_getstate(PyObject *self, PyObject *) {
  auto *c = reinterpret_cast<CoreObject *>(self);
  return guarded([&]() -> PyObject * {
    py::dict state;
    save_attributes(self, core_type, state);
    // A deleted field is left out of the state, and `core_setstate` makes a field missing when its
    // key is absent, so the deletion survives a round trip.
    for (int i = 0; i < 6; ++i)
      if (*object_field(c, i)) state[kObjectFields[i]] = borrow(*object_field(c, i));
    for (int i = 0; i < 5; ++i) state[kIntFields[i]] = *int_field(c, i);
    state["idle"] = py::bool_(c->state->idle);
    py::list counters;
    for (std::int64_t n : c->state->loop_counters) counters.append(py::int_(n));
    state["loop_counters"] = counters;
    // A negative pointer means that no loop exit is held; the key is then omitted, and its absence
    // reads back as -1.
    if (c->state->held_exit_pointer >= 0)
      state["held_loop_exit"] = py::make_tuple(c->state->held_exit_pointer, c->state->held_exit_clock);
    // Saved as runs, not as single times: the run (0, 32, 1000) stands for a thousand triggers in
    // three numbers.
    py::list runs;
    for (const auto &r : c->state->line.runs()) runs.append(py::make_tuple(r.start, r.period, r.count));
    state["trig_line_runs"] = runs;
    py::list jumps;
    for (auto &[key, pos] : c->jumps->entries()) jumps.append(py::make_tuple(key, pos));
    state["jump_target"] = jumps;
    return state.release().ptr();
  });
}

// The five integers, `idle`, `trig_line_runs` and `jump_target` must be present, and a missing one
// raises KeyError. The object fields, `held_loop_exit`, `loop_counters` and `__dict__` may be
// absent.
PyObject *core_setstate(PyObject *self, PyObject *arg) {
  auto *c = reinterpret_cast<CoreObject *>(self);
  return guarded([&]() -> PyObject * {
    if (!PyDict_Check(arg)) throw py::type_error("FakeKVXCCore state must be a dict");
    py::dict state = borrow(arg);
    // read and convert everything first, then write
    std::int64_t ints[5];
    for (int i = 0; i < 5; ++i) ints[i] = index_int64(py::object(state[kIntFields[i]]).ptr(), kIntFields[i]);
    std::vector<sim::TriggerLine::Run> runs;
    py::object run_items = steal(PySequence_Tuple(py::object(state["trig_line_runs"]).ptr()));
    for (py::handle r : run_items) {
      py::object t = steal(PySequence_Tuple(r.ptr()));
      if (PyTuple_GET_SIZE(t.ptr()) != 3) throw py::value_error("FakeKVXCCore state: bad trigger run");
      runs.push_back({index_int64(PyTuple_GET_ITEM(t.ptr(), 0), "trigger time"),
                      index_int64(PyTuple_GET_ITEM(t.ptr(), 1), "trigger period"),
                      index_int64(PyTuple_GET_ITEM(t.ptr(), 2), "trigger count")});
    }
    // A trial line: `assign_runs` returns false for runs it does not accept, which is found out
    // here without touching the core's own line.
    sim::TriggerLine line;
    if (!line.assign_runs(runs)) throw py::value_error("FakeKVXCCore state: bad trigger run");
    py::object jumps = steal(PySequence_Tuple(py::object(state["jump_target"]).ptr()));
    Py_ssize_t njumps = PyTuple_GET_SIZE(jumps.ptr());
    py::object keys = steal(PyTuple_New(njumps));
    std::vector<std::int64_t> positions;
    for (Py_ssize_t i = 0; i < njumps; ++i) {
      py::object t = steal(PySequence_Tuple(PyTuple_GET_ITEM(jumps.ptr(), i)));
      if (PyTuple_GET_SIZE(t.ptr()) != 2) throw py::value_error("FakeKVXCCore state: bad jump entry");
      positions.push_back(index_int64(PyTuple_GET_ITEM(t.ptr(), 1), "position"));
      PyObject *key = PyTuple_GET_ITEM(t.ptr(), 0);
      // The item is borrowed from `t`, while the tuple store below takes over a reference, so one
      // has to be added for it.
      Py_INCREF(key);
      PyTuple_SET_ITEM(keys.ptr(), i, key);
    }
    int idle = PyObject_IsTrue(py::object(state["idle"]).ptr());
    if (idle < 0) throw_py();
    std::int64_t exit_pointer = -1, exit_clock = 0;  // none unless the state names one
    if (PyObject *saved = PyDict_GetItemString(arg, "held_loop_exit")) {
      py::object hold = borrow(saved);
      py::object pair = steal(PySequence_Tuple(hold.ptr()));
      if (PyTuple_GET_SIZE(pair.ptr()) != 2) throw py::value_error("FakeKVXCCore state: bad held loop exit");
      exit_pointer = index_int64(PyTuple_GET_ITEM(pair.ptr(), 0), "held loop exit position");
      exit_clock = index_int64(PyTuple_GET_ITEM(pair.ptr(), 1), "held loop exit clock");
      if (exit_pointer < 0) throw py::value_error("FakeKVXCCore state: bad held loop exit");
    }
    sim::LoopCounters counters{1, 1, 1, 1};  // a state saved without them: every loop at its first pass
    if (PyObject *saved = PyDict_GetItemString(arg, "loop_counters")) {
      py::object hold = borrow(saved);  // the conversion may run user code that changes the dict
      py::object items = steal(PySequence_Tuple(hold.ptr()));
      if (PyTuple_GET_SIZE(items.ptr()) != sim::kLoopRegisters)
        throw py::value_error("FakeKVXCCore state: loop_counters must hold " + std::to_string(sim::kLoopRegisters) +
                              " counters");
      for (int i = 0; i < sim::kLoopRegisters; ++i)
        counters[static_cast<std::size_t>(i)] = index_int64(PyTuple_GET_ITEM(items.ptr(), i), "loop counter");
    }
    // Writing starts here. A key that is absent gives a null, which clears the slot.
    for (int i = 0; i < 6; ++i) {
      PyObject *v = PyDict_GetItemString(arg, kObjectFields[i]);
      Py_XINCREF(v);
      Py_XSETREF(*object_field(c, i), v);
    }
    for (int i = 0; i < 5; ++i) *int_field(c, i) = ints[i];
    c->state->idle = idle != 0;
    c->state->loop_counters = counters;
    c->state->held_exit_pointer = exit_pointer;
    c->state->held_exit_clock = exit_clock;
    c->state->line.assign_runs(runs);  // in place (checked above): its version moves on, as at every change
    // Keys and positions are paired by index; the loop above gave both `njumps` elements.
    c->jumps->fill(std::move(keys), std::move(positions));
    // Comes last because setting an attribute may run a subclass's own code, which then sees a
    // restored core. An error here leaves the fields above already replaced.
    restore_attributes(self, arg);
    Py_RETURN_NONE;
  });
}

}  // namespace

// Instances of subclasses pass too, since their layout begins with that of the core. Getters and
// slot functions cast directly, because Python calls them only on instances of this type.
CoreObject *as_core(PyObject *obj) {
  if (!PyObject_TypeCheck(obj, core_type)) {
    PyErr_Format(PyExc_TypeError, "expected a FakeKVXCCore, got %.200s", Py_TYPE(obj)->tp_name);
    throw_py();
  }
  return reinterpret_cast<CoreObject *>(obj);
}

// Meant to run once. The type keeps pointers into the static tables, so the vector must be
// complete before `methods.data()` is taken; a second call would append to it and could move the
// entries.
PyTypeObject *make_core_type(py::module_ &m) {
  static std::vector<PyMethodDef> methods;
  add_core_methods(methods);
  methods.push_back({"__getstate__", core_getstate, METH_NOARGS, "__getstate__($self, /)\n--\n\nThe core's fields."});
  methods.push_back({"__setstate__", core_setstate, METH_O, "__setstate__($self, state, /)\n--\n\nRestore the fields."});
  methods.push_back({nullptr, nullptr, 0, nullptr});
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char *>(kCoreInit.doc())},
      {Py_tp_new, reinterpret_cast<void *>(core_new)},
      {Py_tp_init, reinterpret_cast<void *>(core_init)},
      {Py_tp_dealloc, reinterpret_cast<void *>(core_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void *>(core_traverse)},
      {Py_tp_clear, reinterpret_cast<void *>(core_clear)},
      {Py_tp_getset, core_getset},
      {Py_tp_methods, methods.data()},
      {0, nullptr}};
  // The part of the name before the last dot becomes the class's `__module__`, which pickling uses
  // to find the class again. The HAVE_GC flag requires the traverse function in the slots.
  static PyType_Spec spec = {"velmora.orvix._simulator.FakeKVXCCore", sizeof(CoreObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
  core_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
  if (!core_type) throw_py();
  // `core_type` keeps the reference returned by the type's creation, and the module gets one of
  // its own, so deleting the module attribute leaves the pointer valid.
  m.attr("FakeKVXCCore") = borrow(reinterpret_cast<PyObject *>(core_type));
  return core_type;
}

}  // namespace velmora::bind::simulator
