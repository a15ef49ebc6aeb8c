// FakeKVXCCore's operations: construction, reset, the trigger train, the
// jump map and the start of a walk.
#include <vector>

#include "sequencer_core.h"
#include "conversions.h"
#include "core_walk.h"
#include "init_call.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::simulator {

// Carries out the core's operations on the C++ state and jump map that each core object owns.
// `trig` only records a period and a count; `core_lay_out` turns them into triggers later, and
// `run` returns a new walk over the same core. `core_reset` prepares a fresh start and rebuilds
// the jump map, going through the object when a subclass overrides `_process_jump`. The functions
// outside the anonymous namespace take the core directly and report failure by throwing, so a
// plain C entry point has to call them inside `guarded`.
PyObject *k_process_event() { static PyObject *k = rt::key("process_event"); return k; }
PyObject *k_time_to_next_trig() { static PyObject *k = rt::key("_time_to_next_trig"); return k; }
PyObject *k_process_jump() { static PyObject *k = rt::key("_process_jump"); return k; }

// The lookup runs once, on the first call, and starts from `core_type`, so the type must exist by
// then. The result is kept for the life of the process and lets `core_reset` tell an overridden
// member from the core's own.
const CoreMembers &core_members() {
  static CoreMembers *m = [] {
    PyObject *cls = reinterpret_cast<PyObject *>(core_type);
    return new CoreMembers{rt::kept_member(cls, k_process_event()), rt::kept_member(cls, k_time_to_next_trig()),
                           rt::kept_member(cls, k_process_jump())};
  }();
  return *m;
}

namespace {

py::object zeros_u32(std::int64_t n) {
  // The reference is released into a raw pointer and never dropped. A static py::object would be
  // destroyed at process exit, when the interpreter may already be gone.
  static PyObject *zeros = [] {
    py::module_ np = py::module_::import("numpy");
    return py::object(np.attr("zeros")).release().ptr();
  }();
  static PyObject *u32 = [] {
    py::module_ np = py::module_::import("numpy");
    return py::object(np.attr("uint32")).release().ptr();
  }();
  return steal(PyObject_CallFunction(zeros, "LO", static_cast<long long>(n), u32));
}

// Takes over the reference held by `value`. The slot gets its new value before the old one is
// released, so a finalizer that reads the field sees the new object.
void set_field(PyObject *&slot, py::object value) { Py_XSETREF(slot, value.release().ptr()); }

py::object new_loop_reg() { return steal(Py_BuildValue("[iiii]", 0, 0, 0, 0)); }

// Empties a list in place (any other object through its clear()).
void clear_in_place(PyObject *obj) {
  // A null slot is a field that was deleted, and there is nothing to empty.
  if (!obj) return;
  // Removing the items may run finalizers that replace the field, so the object is kept alive by a
  // reference of its own.
  py::object keep = borrow(obj);
  if (PyList_CheckExact(obj)) {
    if (PyList_SetSlice(obj, 0, PY_SSIZE_T_MAX, nullptr) < 0) throw_py();
    return;
  }
  static PyObject *k_clear = rt::key("clear");
  steal(PyObject_CallMethodNoArgs(obj, k_clear));
}

// Sets every element of an array to 0 in place (obj[:] = 0).
void zero_in_place(PyObject *obj) {
  if (!obj) return;
  py::object keep = borrow(obj);
  py::object all = steal(PySlice_New(nullptr, nullptr, nullptr));
  py::object zero = steal(PyLong_FromLong(0));
  // The object must accept a single number for a whole slice, as a numpy array does; a plain list
  // raises TypeError here.
  if (PyObject_SetItem(obj, all.ptr(), zero.ptr()) < 0) throw_py();
}

const rt::Signature kReset{"reset", "$self, /, sequence=None",
                           "Make the core ready for a new walk over `sequence` (the current one when None)."};
const rt::Signature kTrig{
    "trig", "$self, /, period, num",
    "Schedule a train of `num` triggers `period` samples apart (laid out by the next walk step)."};
const rt::Signature kTimeToNextTrig{
    "_time_to_next_trig", "$self, /, clock_count",
    "Samples from `clock_count` to the first laid-out trigger at or after it, or None."};

// The sequence is replaced first because the jump map at the end is built from it. The cache,
// registers and event queue keep their identity, so other holders see them emptied, while
// `native_loop_reg` becomes a new list. Nothing is rolled back when a later step throws.
void core_reset(py::handle self_h, py::handle sequence) {
  PyObject *self = self_h.ptr();
  CoreObject *c = as_core(self);
  if (!sequence.is_none()) set_field(c->sequence, borrow(sequence.ptr()));
  zero_in_place(c->cache);
  zero_in_place(c->registers);
  set_field(c->native_loop_reg, new_loop_reg());
  clear_in_place(c->event_queue);
  c->state->rewind();
  // the jump map, through the object when a subclass fills it itself
  if (!rt::finds_own(self, k_process_jump(), core_members().process_jump))
    steal(PyObject_CallMethodNoArgs(self, k_process_jump()));
  else
    core_fill_jumps(c);
}

// Both numbers are converted before either is stored, so a bad `num` leaves the pending train as
// it was. A period of 2.9 is stored as 2.
void core_trig(py::handle self, py::handle period, py::handle num) {
  CoreObject *c = as_core(self.ptr());
  std::int64_t p = trigger_int(period.ptr(), "period");
  std::int64_t n = trigger_int(num.ptr(), "num");
  c->state->trig_period = p;
  c->state->trig_num = n;
}

PyObject *core_process_event(PyObject *self, PyObject *) {
  return guarded([&]() -> PyObject * {
    core_lay_out(as_core(self));
    Py_RETURN_NONE;
  });
}

// The clock goes through `__index__`, so a float is a TypeError here, whereas `trig` truncates it.
py::object core_time_to_next_trig(py::handle self, py::handle clock) {
  CoreObject *c = as_core(self.ptr());
  return core_distance(c, index_int64(clock.ptr(), "clock_count"));
}

PyObject *core_process_jump(PyObject *self, PyObject *) {
  return guarded([&]() -> PyObject * {
    core_fill_jumps(as_core(self));
    Py_RETURN_NONE;
  });
}

PyObject *core_run(PyObject *self, PyObject *) {
  return guarded([&]() -> PyObject * {
    // Called for its type check alone: it throws a TypeError before a walk is made.
    as_core(self);
    return new_walk(self).release().ptr();
  });
}

}  // namespace

const rt::Signature kCoreInit{"FakeKVXCCore", "simulator, ir_list=None",
                              "The simulator's model of the sequencer core: walks the simulation instructions in "
                              "time order against a train of triggers."};

// Running `__init__` again on a live core replaces its fields and returns its C++ state to the
// initial values. A failure while the new values are made leaves the old ones in place.
int core_init(PyObject *self, PyObject *args, PyObject *kwargs) {
  return guarded_status([&] {
    const InitCall call(args, kwargs);
    const rt::BoundArgs bound = call.bind(kCoreInit);
    PyObject *simulator = bound.get(0), *ir_list = bound.get(1);
    CoreObject *c = as_core(self);
    // make every new value first, then set them all
    py::object cache = zeros_u32(sim::kCacheWords), registers = zeros_u32(sim::kRegisterWords);
    py::object sequence = ir_list == Py_None ? steal(PyList_New(0)) : borrow(ir_list);
    py::object loop_reg = new_loop_reg(), queue = steal(PyList_New(0));
    set_field(c->simulator, borrow(simulator));
    set_field(c->cache, cache);
    set_field(c->registers, registers);
    set_field(c->sequence, sequence);
    set_field(c->native_loop_reg, loop_reg);
    set_field(c->event_queue, queue);
    *c->state = sim::CoreState();
    // Construction does not read the sequence. The map stays empty until `reset` or
    // `_process_jump` fills it.
    c->jumps->clear();
  });
}

// With a trigger at 100 and a clock of 60 the result is 40. With a trigger at 9e18 and a clock of
// -9e18 the difference, 1.8e19, does not fit in int64, so `distance` is empty and Python integers
// do the subtraction.
py::object core_distance(CoreObject *c, std::int64_t clock) {
  auto w = c->state->line.wait_from(clock);
  if (!w) return py::none();
  if (w->distance) return rt::pyint(*w->distance);
  py::object a = rt::pyint(w->time), b = rt::pyint(clock);  // past 64 bits: the interpreter's ints
  return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}

void core_lay_out(CoreObject *c) {
  try {
    c->state->lay_out();
  } catch (const sim::WalkError &e) {
    raise_walk_error(e);
  }
}

std::int64_t core_sequence_length(CoreObject *c) {
  if (!c->sequence) {
    PyErr_SetString(PyExc_AttributeError, "'FakeKVXCCore' object has no attribute 'sequence'");
    throw_py();
  }
  // A user-defined `__len__` may assign a new sequence to the core, so this reference keeps the
  // one being measured alive.
  py::object seq = borrow(c->sequence);
  Py_ssize_t n = PyObject_Length(seq.ptr());
  if (n < 0) throw_py();
  return n;
}

// Returns an owned reference, so the item survives a later change to the sequence. The exact-list
// path checks its own bounds: in a list of 5, positions 5 and -1 both raise IndexError, with no
// counting from the end.
py::object core_item(CoreObject *c, std::int64_t pos) {
  if (!c->sequence) {
    PyErr_SetString(PyExc_AttributeError, "'FakeKVXCCore' object has no attribute 'sequence'");
    throw_py();
  }
  py::object seq = borrow(c->sequence);
  if (PyList_CheckExact(seq.ptr())) {
    if (pos < 0 || pos >= PyList_GET_SIZE(seq.ptr())) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      throw_py();
    }
    return borrow(PyList_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(pos)));
  }
  return steal(PySequence_GetItem(seq.ptr(), static_cast<Py_ssize_t>(pos)));
}

// If the sequence cannot be turned into a tuple, `fill` is not reached and the previous map stays.
void core_fill_jumps(CoreObject *c) {
  if (!c->sequence) {
    PyErr_SetString(PyExc_AttributeError, "'FakeKVXCCore' object has no attribute 'sequence'");
    throw_py();
  }
  // a snapshot of the sequence: reading it may run Python code
  c->jumps->fill(steal(PySequence_Tuple(c->sequence)));
}

// Adds no terminating entry: `make_core_type` appends the pickling methods after these and then
// closes the table.
void add_core_methods(std::vector<PyMethodDef> &methods) {
  methods.push_back(rt::method_def<core_reset, kReset>());
  methods.push_back(rt::method_def<core_trig, kTrig>());
  methods.push_back({"process_event", core_process_event, METH_NOARGS,
                     "process_event($self, /)\n--\n\nLay out the pending trigger train."});
  methods.push_back(rt::method_def<core_time_to_next_trig, kTimeToNextTrig>());
  methods.push_back({"_process_jump", core_process_jump, METH_NOARGS,
                     "_process_jump($self, /)\n--\n\nMap each instruction of the sequence to its position."});
  methods.push_back({"run", core_run, METH_NOARGS,
                     "run($self, /)\n--\n\nA lazy walk of the program: an iterator of the instructions "
                     "that occupy output time."});
}

}  // namespace velmora::bind::simulator
