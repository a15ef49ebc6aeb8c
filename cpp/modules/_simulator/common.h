// Shared declarations of the timing simulator module: the object layouts of
// the sequencer core, its walk and the sample view, and the helpers they
// share. Every Python reference a C++ object holds is owned and visited by
// the garbage collector; no borrowed item, length or buffer is kept across a
// call that can run Python code.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/simulator/segments.h"
#include "core/simulator/walk.h"
#include "runtime/helpers.h"
#include "runtime/pyclass.h"

namespace velmora::bind::simulator {

// Every C function the interpreter calls runs its body through these: any C++
// exception becomes the pending Python exception.
using rt::guarded;
using rt::guarded_status;

namespace py = pybind11;
namespace sim = velmora::simulator;

[[noreturn]] inline void throw_py() { throw py::error_already_set(); }

// An owned reference from a new reference (a null result raises the pending error).
using rt::steal;
inline py::object borrow(PyObject *o) { return py::reinterpret_borrow<py::object>(o); }

// Interned names, made once.
PyObject *name(const char *text);

// The position of each instruction object of the program, keyed by
// identity. It keeps the objects in one owned tuple (a snapshot of the
// sequence when it was filled) and builds the look-up table only when a
// jump or loop first needs it.
class JumpMap {
 public:
  JumpMap() = default;
  JumpMap(const JumpMap &) = delete;
  JumpMap &operator=(const JumpMap &) = delete;
  ~JumpMap() { clear(); }
  void clear();
  // Every object of `keys` (a tuple, owned from now on) at its index.
  void fill(py::object keys);
  // Objects and positions; an object twice keeps its later position.
  void fill(py::object keys, std::vector<std::int64_t> positions);
  // The position of `key`, or `missing`.
  std::int64_t find(PyObject *key, std::int64_t missing);
  bool empty() const { return !keys_ || PyTuple_GET_SIZE(keys_) == 0; }
  // Snapshot of the entries, each key owned, in no particular order.
  std::vector<std::pair<py::object, std::int64_t>> entries();
  int traverse(visitproc visit, void *arg) const {
    Py_VISIT(keys_);
    return 0;
  }

 private:
  void build();
  PyObject *keys_ = nullptr;              // owned tuple
  std::vector<std::int64_t> positions_;   // empty: each key at its index
  std::unordered_map<PyObject *, std::int64_t> map_;  // keys borrowed from keys_
  bool built_ = false;
};

struct CoreObject {
  PyObject_HEAD
  PyObject *simulator, *cache, *registers, *sequence, *native_loop_reg, *event_queue;
  JumpMap *jumps;
  sim::CoreState *state;
  PyObject *trig_line_view;  // the one trig_line object, made when first read
};

struct WalkObject {
  PyObject_HEAD
  PyObject *core;  // the core walked (owned)
  PyObject *held;  // what was handed out last, when it is a Python object
  sim::Walk *walk;
  std::int64_t held_points;  // a wait handed out without its object
  std::int64_t held_known;   // the duration of `held` when its consumer read it already, else -1
  bool held_wait_lazy;
  bool running;
};

// The view's cache: the segment index and, per segment, the array that
// sim_data gave (null for the category's zeros, made when first needed).
struct ViewCache {
  sim::SegmentIndex index;
  std::vector<PyObject *> arrays;
  std::int64_t wave_pointer = 0;  // where the next pull starts, as the callers see it
  std::int64_t generated_end = 0;  // end of the last segment pulled
  ~ViewCache();
};

// Every operation that reads the cache while Python code can run holds it
// (a copy of `cache`), so re-initialising the view never frees what it reads.
struct ViewObject {
  PyObject_HEAD
  PyObject *iter;
  std::shared_ptr<ViewCache> cache;  // constructed in the type's tp_new
  bool pulling;
  int assembling;  // requests assembling a result, nested ones included
};

// The three types, made at module load.
extern PyTypeObject *core_type;
extern PyTypeObject *walk_type;
extern PyTypeObject *view_type;
extern PyTypeObject *trig_line_type;

PyTypeObject *make_core_type(py::module_ &m);
void make_trig_line_type(py::module_ &m);
PyTypeObject *make_walk_type(py::module_ &m);
PyTypeObject *make_view_type(py::module_ &m);
void bind_front(py::module_ &m);
void bind_slice_text(py::module_ &m);

// The core's trig_line object (made on first use).
py::object trig_line_of(PyObject *core);

// A new walk of `core` (what run() returns).
py::object new_walk(PyObject *core);

// One step of a walk for the view: the instruction handed out (owned), or a
// wait of `points` samples without its object (only when `lazy_wait`), or
// nothing at the end. `known_duration` is the duration of what the caller
// took last, when it read it through the fast path (else -1 and the walk
// reads it itself).
struct Pulled {
  enum class Kind { Instruction, Wait, End } kind = Kind::End;
  py::object item;
  std::int64_t points = 0;
};
Pulled walk_pull(WalkObject *w, bool lazy_wait);

// Conversion of a trigger period or count: an int unchanged, another number
// truncated toward zero, anything else a TypeError naming the argument.
std::int64_t trigger_int(PyObject *value, const char *arg);
// A Python integer (or an object with __index__) as int64, OverflowError
// naming `what` when out of range.
std::int64_t index_int64(PyObject *value, const char *what);
// Sets on `self` every item of the "__dict__" entry of a pickled state
// (a dict), when it has one.
void restore_attributes(PyObject *self, PyObject *state);

// Whether the member `attr_name` found on `type` is no longer `original`
// (a subclass's override, or the class patched at run time).
bool replaced(PyTypeObject *type, PyObject *attr_name, PyObject *original);

// The interpreter's heap-type housekeeping shared by the three types.
inline void dealloc_heap(PyObject *self) {
  PyTypeObject *tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace velmora::bind::simulator
