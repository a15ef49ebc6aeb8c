// The walk of a sequencer core (what FakeKVXCCore.run returns): an iterator
// over the instructions that occupy output time. The engine is
// velmora::simulator::Walk; this file is its host (reading the program
// through ir_access) and the error path: an error of a walk passes on as it
// is (nothing is printed); a trigger wait that finds no trigger is a
// MissingTriggerError, and a StopIteration that Python code of the core
// raised becomes a RuntimeError caused by it.
#include "conversions.h"
#include "core_walk.h"
#include "sequencer_core.h"
#include "ir_access.h"
#include "runtime/py/raised_error.h"

namespace velmora::bind::simulator {

// Runs one engine step per pull: walk_pull builds a WalkHost for the step, and sim::Walk calls it
// back to load instructions and ask about loops, jumps and triggers. The emission that comes back
// becomes a Python object, or just a number of points for a caller that accepts lazy waits.
// Between pulls the WalkObject keeps the engine, the core and `held`, the object handed out last.
// Errors from the engine, the host or Python code meet in walk_pull, which leaves one Python
// exception pending and throws.
PyTypeObject *walk_type = nullptr;
PyObject *missing_trigger_error = nullptr;

namespace {

PyObject *k_kernel() { static PyObject *k = rt::key("kernel"); return k; }

class WalkHost final : public sim::Host {
 public:
  WalkHost(CoreObject *c, WalkObject *w) : c_(c), w_(w) {}
  py::object item;  // the instruction loaded last

  std::int64_t sequence_length() override { return core_sequence_length(c_); }
  bool jump_map_empty() override { return c_->jumps->empty(); }
  void lay_out_triggers() override {
    PyObject *self = reinterpret_cast<PyObject *>(c_);
    // A core whose `process_event` is overridden gets a real Python call; otherwise the C++ state
    // does the work without the interpreter. time_to_next_trigger makes the same choice.
    if (!rt::finds_own(self, k_process_event(), core_members().process_event))
      steal(PyObject_CallMethodNoArgs(self, k_process_event()));
    else
      c_->state->lay_out();
  }
  std::optional<std::int64_t> time_to_next_trigger(std::int64_t clock) override {
    PyObject *self = reinterpret_cast<PyObject *>(c_);
    if (rt::finds_own(self, k_time_to_next_trig(), core_members().time_to_next_trig))
      return c_->state->time_to_next_trigger(clock);
    py::object arg = steal(PyLong_FromLongLong(clock));
    py::object r = steal(PyObject_CallMethodOneArg(self, k_time_to_next_trig(), arg.ptr()));
    if (r.is_none()) return std::nullopt;
    return index_int64(r.ptr(), "distance to the next trigger");
  }
  void load(std::int64_t position) override { item = core_item(c_, position); }
  sim::Role role() override { return ir::role(item.ptr()); }
  sim::LoopCount loop_count() override {
    // Kept as an object because loop_count_exceeds compares against it later, so loop_count has to
    // run first for each loop.
    count_ = ir::count(item.ptr());
    PyObject *n = count_.ptr();
    if (PyLong_CheckExact(n)) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
      // A count outside 64 bits keeps only its side: 2**63 gives Unbounded, -2**63 - 1 gives
      // Below, and the 0 carries no meaning in either.
      if (overflow) return {overflow > 0 ? sim::LoopCount::Kind::Unbounded : sim::LoopCount::Kind::Below, 0};
      if (v == -1 && PyErr_Occurred()) throw_py();
      return {sim::LoopCount::Kind::Exact, v};
    }
    if (PyFloat_CheckExact(n)) return sim::loop_count_of_double(PyFloat_AS_DOUBLE(n));
    // Other types, including bool and int subclasses, fail the exact checks above;
    // loop_count_exceeds can still compare them through their own `>`.
    return {};
  }
  bool loop_count_exceeds(std::int64_t counter) override {
    // The local reference keeps the count alive while its comparison runs, which may be Python
    // code.
    py::object count = count_, k = steal(PyLong_FromLongLong(counter));
    int r = PyObject_RichCompareBool(count.ptr(), k.ptr(), Py_GT);
    if (r < 0) throw_py();
    return r != 0;
  }
  int loop_register() override { return ir::loop_register(item.ptr()); }
  bool is_immediate_jump() override { return ir::is_immediate_jump(item.ptr()); }
  std::int64_t target_position(std::int64_t length) override {
    py::object t = ir::target(item.ptr());
    return c_->jumps->find(t.ptr(), length);
  }
  std::int64_t handed_out_duration() override {
    // walk_pull replaces `held` only after the engine's step, so during a step this is still the
    // object of the pull before. Its duration is read now, so a change the consumer made to it
    // meanwhile counts.
    py::object held = borrow(w_->held);
    return ir::duration(held.ptr());
  }

 private:
  CoreObject *c_;
  WalkObject *w_;
  py::object count_;  // the loop count read last
};


// Sets the error that leaves the walk.
void report_error() {
  PyObject *exc = rt::take_error();
  if (!exc) return;
  // Subclasses match too. Left pending, such an exception would look like exhaustion to a for
  // loop, and a failed walk would pass for a complete one.
  if (PyObject_TypeCheck(exc, reinterpret_cast<PyTypeObject *>(PyExc_StopIteration))) {
    // a stop inside the walk is its failure, never its normal end
    PyObject *wrapped = PyObject_CallFunction(PyExc_RuntimeError, "s", "generator raised StopIteration");
    if (wrapped) {
      // Both setters below steal a reference and take_error gave only one, hence the extra one.
      Py_INCREF(exc);
      PyException_SetCause(wrapped, exc);
      PyException_SetContext(wrapped, exc);  // steals exc
      rt::give_error(wrapped);
      return;
    }
    Py_DECREF(exc);
    return;  // the failure to make the error is set
  }
  rt::give_error(exc);
}

// Leaves the exception pending without throwing, so that walk_pull can finish its cleanup first;
// raise_walk_error is the form that throws.
void set_walk_error(const sim::WalkError &e) {
  PyObject *type = PyExc_ValueError;
  switch (e.kind) {
    case sim::WalkError::Kind::Value: type = PyExc_ValueError; break;
    case sim::WalkError::Kind::NoTrigger: type = missing_trigger_error; break;
    case sim::WalkError::Kind::NoProgress: type = PyExc_RuntimeError; break;
    case sim::WalkError::Kind::Overflow: type = PyExc_OverflowError; break;
  }
  PyObject *v = PyObject_CallFunction(type, "s", e.message.c_str());
  if (!v) return;
  PyErr_SetObject(type, v);
  Py_DECREF(v);
}

}  // namespace

void raise_walk_error(const sim::WalkError &e) {
  set_walk_error(e);
  throw_py();
}

namespace {

// Refuses re-entry, for instance when an overridden core method asks the same walk for its next
// item. The nested constructor throws before setting the flag, so its destructor never runs and
// the outer pull stays marked as running.
struct Running {
  WalkObject *w;
  explicit Running(WalkObject *walk) : w(walk) {
    if (w->running) {
      PyErr_SetString(PyExc_ValueError, "walk already executing");
      throw_py();
    }
    w->running = true;
  }
  ~Running() { w->running = false; }
};

PyObject *walk_iternext(PyObject *self) {
  return guarded([&]() -> PyObject * {
    Pulled p = walk_pull(reinterpret_cast<WalkObject *>(self), false);
    // Null with no exception set is how tp_iternext signals the end.
    if (p.kind == Pulled::Kind::End) return nullptr;
    return p.item.release().ptr();
  });
}

int walk_traverse(PyObject *self, visitproc visit, void *arg) {
  auto *w = reinterpret_cast<WalkObject *>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(w->core);
  Py_VISIT(w->held);
  return 0;
}

// Breaks reference cycles through the core. A walk cleared this way reports its end on the next
// pull, because walk_pull checks for a null core.
int walk_clear(PyObject *self) {
  auto *w = reinterpret_cast<WalkObject *>(self);
  Py_CLEAR(w->core);
  Py_CLEAR(w->held);
  return 0;
}

void walk_dealloc(PyObject *self) {
  // Untracking comes first so that the collector cannot visit a half-dismantled object.
  PyObject_GC_UnTrack(self);
  walk_clear(self);
  auto *w = reinterpret_cast<WalkObject *>(self);
  delete w->walk;
  w->walk = nullptr;
  dealloc_heap(self);
}

}  // namespace

Pulled walk_pull(WalkObject *w, bool lazy_wait) {
  Running running(w);
  if (!w->core || !w->walk) return {};
  // Holds the core for the whole step, since Python code run by the host could drop other
  // references to it.
  py::object core_ref = borrow(w->core);
  CoreObject *c = reinterpret_cast<CoreObject *>(w->core);
  WalkHost host(c, w);
  try {
    sim::Emission e = w->walk->next(*c->state, host);
    Py_CLEAR(w->held);
    Pulled out;
    switch (e.kind) {
      case sim::Emission::Kind::End:
        return out;
      case sim::Emission::Kind::Instruction:
        // Two references are needed: one stays in `held` for the later duration query, the other
        // moves to the caller.
        w->held = host.item.inc_ref().ptr();
        out.kind = Pulled::Kind::Instruction;
        out.item = std::move(host.item);
        return out;
      case sim::Emission::Kind::Wait:
        if (lazy_wait && ir::wait_points_plain()) {
          // No object exists to read a duration from, so the engine is told directly. A wait of 64
          // points leaves `held` null and returns kind Wait with points 64.
          w->walk->tell_duration(e.points);
          out.kind = Pulled::Kind::Wait;
          out.points = e.points;
          return out;
        }
        try {
          py::object owner = borrow(c->simulator ? c->simulator : Py_None);
          py::object kernel = rt::attr(owner.ptr(), k_kernel());
          py::object wait = ir::make_wait(e.points, kernel.ptr());
          w->held = wait.inc_ref().ptr();
          out.kind = Pulled::Kind::Instruction;
          out.item = std::move(wait);
          return out;
        } catch (...) {
          // next() has already returned this wait, but the caller will not get it; the engine is
          // told before the error goes to the outer handlers.
          w->walk->abandon();
          throw;
        }
    }
    return out;
  } catch (const sim::WalkError &e) {
    set_walk_error(e);
  } catch (...) {
    // Rethrowing inside guarded reuses its translation of C++ exceptions; this works only while
    // the handler is active.
    guarded([]() -> PyObject * { throw; });  // any other exception as the pending Python error
  }
  Py_CLEAR(w->held);
  report_error();
  throw_py();
}

py::object new_walk(PyObject *core) {
  PyObject *self = walk_type->tp_alloc(walk_type, 0);
  if (!self) throw_py();
  // Owned from here on, so if creating the engine throws, walk_dealloc cleans up; the zeroed
  // fields are harmless to it.
  py::object obj = steal(self);
  auto *w = reinterpret_cast<WalkObject *>(self);
  w->walk = new sim::Walk();
  Py_INCREF(core);
  w->core = core;
  return obj;
}

// Has to run before new_walk and before any NoTrigger error, as both use the globals set here.
PyTypeObject *make_walk_type(py::module_ &m) {
  missing_trigger_error = PyErr_NewExceptionWithDoc(
      "velmora.orvix._simulator.MissingTriggerError",
      "A trigger wait of the kernel found no trigger: the view was given fewer triggers than the samples read "
      "need. The message says how many to ask play_with_trig for.",
      PyExc_RuntimeError, nullptr);
  if (!missing_trigger_error) throw_py();
  m.attr("MissingTriggerError") = py::reinterpret_borrow<py::object>(missing_trigger_error);
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char *>("A walk of the sequencer core: the instructions that occupy output time, "
                                     "handed out as they are asked for.")},
      {Py_tp_dealloc, reinterpret_cast<void *>(walk_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void *>(walk_traverse)},
      {Py_tp_clear, reinterpret_cast<void *>(walk_clear)},
      {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void *>(walk_iternext)},
      {0, nullptr}};
  static PyType_Spec spec = {"velmora.orvix._simulator.CoreWalk", sizeof(WalkObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  walk_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
  if (!walk_type) throw_py();
  return walk_type;
}

}  // namespace velmora::bind::simulator
