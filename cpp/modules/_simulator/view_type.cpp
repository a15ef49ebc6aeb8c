// WaveTimingWrapper: the sample view of one play. Indexing checks the
// slice, pulls instructions from the walk only until the generated samples
// reach the stop, caches each instruction's samples as one segment, and
// assembles the answer (view_assemble.cpp).
#include <memory>
#include <optional>

#include "conversions.h"
#include "core/simulator/sample_request.h"
#include "core_walk.h"
#include "init_call.h"
#include "ir_access.h"
#include "sample_view.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::simulator {

// Answers a slice request by turning the index into a checked range, asking whether the cache
// covers it, pulling from the iterator if not, and assembling the result. The cache check and the
// assembly go through _check_cache and _from_cache when a subclass or instance replaces them, and
// straight to C++ otherwise. All requests on a view share one ViewCache, whose index and arrays
// must stay the same length, a null array standing for zeros made on first reading. The pulling
// and assembling marks keep Python code that runs in the middle of a request from swapping that
// cache. make_view_type has to run first, since the type checks and member lookups use view_type.
PyTypeObject *view_type = nullptr;

namespace {


PyObject *k_check_cache() { static PyObject *k = rt::key("_check_cache"); return k; }
PyObject *k_from_cache() { static PyObject *k = rt::key("_from_cache"); return k; }

struct ViewMembers {
  PyObject *check_cache, *from_cache;
};
// Filled on the first request and kept for the life of the process. view_subscript hands these
// members to finds_own to tell whether a view still uses the built-in methods.
const ViewMembers &view_members() {
  static ViewMembers *m = [] {
    PyObject *cls = reinterpret_cast<PyObject *>(view_type);
    return new ViewMembers{rt::kept_member(cls, k_check_cache()), rt::kept_member(cls, k_from_cache())};
  }();
  return *m;
}

std::string text_of(PyObject *v) {
  std::string out;
  rt::append_str(out, v);
  return out;
}

// render_slices takes a tuple of indices, so a lone one is wrapped first.
std::string render_one(PyObject *item) {
  py::object t = steal(PyTuple_Pack(1, item));
  return render_slices(t.ptr(), false);
}

// Refuses what has no __index__ with the message Python's own slicing gives: a start of 1.5 raises
// TypeError instead of being cut to 1.
std::int64_t position(PyObject *v) {
  if (!PyIndex_Check(v)) {
    PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None or have an __index__ method");
    throw_py();
  }
  return index_int64(v, "position");
}

bool covered(ViewObject *v, std::int64_t start, std::int64_t stop) { return v->cache->covers(start, stop); }

// Marks the view for the length of one pull. A nested request throws before the mark is set, so
// its destructor never runs and the outer pull keeps its mark.
struct Pulling {
  ViewObject *v;
  explicit Pulling(ViewObject *view) : v(view) {
    if (v->pulling) {
      PyErr_SetString(PyExc_RuntimeError, "WaveTimingWrapper: a request was made while the view was pulling samples");
      throw_py();
    }
    v->pulling = true;
  }
  ~Pulling() { v->pulling = false; }
};

// The view's source of samples: its walk (read through the fast path) or
// any iterator of instructions. The samples of the piece handed out last
// wait in `samples` until the pull keeps them.
class ViewSource final : public sim::PieceSource {
 public:
  ViewSource(PyObject *it, ViewCache &cache) : it_(borrow(it)), cache_(cache) {}

  // Gives the next piece and leaves its samples in samples_, dropping those of a piece that was
  // not kept. An empty PulledPiece reports the end.
  sim::PulledPiece next() override {
    samples_ = py::object();
    // Only the exact walk type takes the fast path; a subclass goes through the iterator protocol,
    // so its own __next__ is respected.
    if (Py_TYPE(it_.ptr()) == walk_type) return from_walk(reinterpret_cast<WalkObject *>(it_.ptr()));
    if (!PyIter_Check(it_.ptr())) {
      PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(it_.ptr())->tp_name);
      throw_py();
    }
    PyObject *next = PyIter_Next(it_.ptr());
    // PyIter_Next returns null both at the end and on an error; only the error indicator tells
    // them apart.
    if (!next) {
      if (PyErr_Occurred()) throw_py();
      return {};
    }
    py::object item = steal(next);
    samples_ = ir::sim_data(item.ptr());
    return {sim::PulledPiece::Kind::Piece, ir::duration(item.ptr())};
  }
  void keep() override {
    // The slot is added before the reference is released: if growing the vector throws, samples_
    // still owns the array.
    cache_.arrays.push_back(nullptr);
    cache_.arrays.back() = samples_.release().ptr();
  }
  // Undoes keep by moving the last slot's reference back into samples_, so arrays is as long as
  // before and no count changes.
  void unkeep() noexcept override {
    samples_ = py::reinterpret_steal<py::object>(cache_.arrays.back());
    cache_.arrays.pop_back();
  }

 private:
  // Pulls one instruction without going through Python's iterator protocol and settles its length
  // d. A wait stores no samples: one of 100 points gives d = 100 and a null slot, which
  // segment_array later fills with 100 zeros. For the other kinds the length may be told back to
  // the walk.
  sim::PulledPiece from_walk(WalkObject *w) {
    Pulled got = walk_pull(w, true);
    std::int64_t d;
    if (got.kind == Pulled::Kind::End) return {};
    if (got.kind == Pulled::Kind::Wait) {
      d = got.points;  // the wait's samples are zeros, made when read
    } else if (ir::play_samples(got.item.ptr(), samples_, d)) {
      w->walk->tell_duration(d);
    } else if (ir::category_zeros(got.item.ptr())) {
      d = ir::duration(got.item.ptr());
      w->walk->tell_duration(d);
    } else {
      samples_ = ir::sim_data(got.item.ptr());
      d = ir::duration(got.item.ptr());
      // Here the samples come from the general reading, and the walk is told the length only when
      // builtin_duration accepts the instruction.
      if (ir::builtin_duration(got.item.ptr())) w->walk->tell_duration(d);
    }
    if (d < 0) return {sim::PulledPiece::Kind::Skip, d};  // the walk refuses it when it moves on
    return {sim::PulledPiece::Kind::Piece, d};
  }

  py::object it_;
  ViewCache &cache_;
  py::object samples_;
};

// Pulls instructions until the generated samples reach `stop`.
void pull(ViewObject *v, std::int64_t stop) {
  Pulling guard(v);
  // The source keeps a plain reference to the cache, so this pointer is declared before it and
  // outlives it.
  std::shared_ptr<ViewCache> held = v->cache;
  // A view without an iterator passes None, which next() refuses with a TypeError as soon as a
  // piece is asked for.
  ViewSource source(v->iter ? v->iter : Py_None, *held);
  try {
    sim::pull_until(*held, source, stop);
  } catch (const sim::PullError &e) {
    PyObject *type = PyExc_RuntimeError;
    if (e.kind == sim::PullError::Kind::Overflow) type = PyExc_OverflowError;
    if (e.kind == sim::PullError::Kind::NegativeDuration) type = PyExc_ValueError;
    PyErr_SetString(type, e.message.c_str());
    throw_py();
  }
}

// The index of a request as the core reads it: a tuple, a number, or an
// object whose start, stop and step attributes are read as a slice's.
class ViewIndex final : public sim::IndexReader {
 public:
  explicit ViewIndex(PyObject *item) : item_(borrow(item)) {}
  // Sorts the index by Python type: view[1:2, 3:4] is Several, view[5] and view[5.0] are Single,
  // and view[2:8] is a Slice. Anything else without __index__ also counts as a Slice, so it fails
  // later if it has no start attribute.
  Shape shape() override {
    PyObject *i = item_.ptr();
    if (PyTuple_Check(i)) return Shape::Several;
    if (PyLong_Check(i) || PyFloat_Check(i) || (!PySlice_Check(i) && PyIndex_Check(i))) return Shape::Single;
    return Shape::Slice;
  }
  std::string shown() override {
    switch (shape()) {
      case Shape::Several: return render_slices(item_.ptr(), true);
      case Shape::Single: return "[" + text_of(item_.ptr()) + "]";
      case Shape::Slice: break;
    }
    return render_one(item_.ptr());
  }
  // Each has_ call reads its attribute and stores it for the matching start(), stop() or step(),
  // so it must come first. The conversion then uses the very object that was tested for None.
  bool has_start() override { return !(start_ = read(k_start())).is_none(); }
  bool has_stop() override { return !(stop_ = read(k_stop())).is_none(); }
  bool has_step() override { return !(step_ = read(k_step())).is_none(); }
  // Compares as Python objects before any conversion, so a step of -2**70, too large for 64 bits,
  // is still recognised as negative.
  bool step_at_most_zero() override {
    py::object zero = steal(PyLong_FromLong(0));
    int le = PyObject_RichCompareBool(step_.ptr(), zero.ptr(), Py_LE);
    if (le < 0) throw_py();
    return le != 0;
  }
  std::string step_shown() override { return text_of(step_.ptr()); }
  std::int64_t start() override { return position(start_.ptr()); }
  std::int64_t stop() override { return position(stop_.ptr()); }
  std::int64_t step() override { return position(step_.ptr()); }

 private:
  static PyObject *k_start() { static PyObject *k = rt::key("start"); return k; }
  static PyObject *k_stop() { static PyObject *k = rt::key("stop"); return k; }
  static PyObject *k_step() { static PyObject *k = rt::key("step"); return k; }
  py::object read(PyObject *name) { return rt::attr(item_.ptr(), name); }
  py::object item_, start_, stop_, step_;
};

// A request's refusal as the view's Python exception.
[[noreturn]] void raise_refusal(const sim::RequestRefusal &r) {
  PyErr_SetString(r.kind == sim::RequestRefusal::Kind::TooLong ? PyExc_OverflowError : PyExc_ValueError,
                  r.message.c_str());
  throw_py();
}

sim::SampleRequest request_of(PyObject *item) {
  ViewIndex index(item);
  try {
    return sim::read_request(index);
  } catch (const sim::RequestRefusal &r) {
    raise_refusal(r);
  }
}

sim::SampleRequest range_of(std::int64_t start, std::int64_t stop) {
  try {
    return sim::request_range(start, stop, 1);
  } catch (const sim::RequestRefusal &r) {
    raise_refusal(r);
  }
}

// Runs one request in order: read the index, check coverage, pull up to the stop, then build the
// result. With view[2:10:3] the pull goes up to 10 and the samples at 2, 5 and 8 are returned.
PyObject *view_subscript(PyObject *self, PyObject *item) {
  return guarded([&]() -> PyObject * {
    ViewObject *v = as_view(self);
    const sim::SampleRequest req = request_of(item);
    // A reversed range returns an empty array before anything is pulled, so the walk does not
    // advance.
    if (req.reversed()) return zeros_f32(0).release().ptr();
    const std::int64_t a = req.start, b = req.stop, s = req.step;
    py::object pa = steal(PyLong_FromLongLong(a)), pb = steal(PyLong_FromLongLong(b));
    // Both lookups are made before a replaced _check_cache can run, so that code cannot change
    // which way the samples are read.
    bool check_own = rt::finds_own(self, k_check_cache(), view_members().check_cache);
    bool from_own = rt::finds_own(self, k_from_cache(), view_members().from_cache);
    bool have;
    if (check_own) {
      have = covered(v, a, b);
    } else {
      py::object r = steal(PyObject_CallMethodObjArgs(self, k_check_cache(), pa.ptr(), pb.ptr(), nullptr));
      int t = PyObject_IsTrue(r.ptr());
      if (t < 0) throw_py();
      have = t != 0;
    }
    if (!have) pull(v, b);
    if (from_own) return assemble(v, a, b, s).release().ptr();
    py::object joined = steal(PyObject_CallMethodObjArgs(self, k_from_cache(), pa.ptr(), pb.ptr(), nullptr));
    // A replaced _from_cache takes no step, so it returns the whole range and the step is applied
    // here. For view[2:10:3] it gives 8 samples, and slice(0, 8, 3) picks offsets 0, 3 and 6,
    // which are positions 2, 5 and 8.
    py::object zero = steal(PyLong_FromLong(0)), len = steal(PyLong_FromLongLong(b - a)),
               st = steal(PyLong_FromLongLong(s));
    py::object cut = steal(PySlice_New(zero.ptr(), len.ptr(), st.ptr()));
    return PyObject_GetItem(joined.ptr(), cut.ptr());
  });
}

const rt::Signature kCheckCache{"_check_cache", "$self, /, start, stop",
                                "Whether both positions lie inside cached segments."};
const rt::Signature kFromCache{"_from_cache", "$self, /, start, stop",
                               "The samples of [start, stop) from the cache, zeros where none."};
const rt::Signature kViewInit{"WaveTimingWrapper", "seq_iter",
                              "The samples of a play, read by slices (view[start:stop:step]) and generated only as "
                              "far as they are asked for."};

bool view_check_cache(py::handle self, py::handle start, py::handle stop) {
  ViewObject *v = as_view(self.ptr());
  return covered(v, position(start.ptr()), position(stop.ptr()));
}

// Reads the cache as it stands, with step 1, and never pulls.
py::object view_from_cache(py::handle self, py::handle start, py::handle stop) {
  ViewObject *v = as_view(self.ptr());
  const sim::SampleRequest req = range_of(position(start.ptr()), position(stop.ptr()));
  if (req.reversed()) return zeros_f32(0);
  return assemble(v, req.start, req.stop, 1);
}

// ---- construction, fields, garbage collector ----
PyObject *view_new(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  auto *v = reinterpret_cast<ViewObject *>(self);
  // tp_alloc gives zeroed memory but runs no constructor. The pointer must be constructed before
  // self is owned below, because a failing make_shared deallocates the object and view_dealloc
  // destroys this member.
  new (&v->cache) std::shared_ptr<ViewCache>();
  py::object owned = steal(self);
  return guarded([&]() -> PyObject * {
    v->cache = std::make_shared<ViewCache>();
    return owned.release().ptr();
  });
}

// Also serves a second __init__ call, which starts over with an empty cache. The new cache is made
// before the view is touched, so a failure leaves the view unchanged.
int view_init(PyObject *self, PyObject *args, PyObject *kwargs) {
  PyObject *seq = nullptr;
  std::optional<InitCall> call;  // holds the arguments while seq is read
  if (guarded_status([&] {
        call.emplace(args, kwargs);
        seq = call->bind(kViewInit).get(0);
      }) < 0)
    return -1;
  auto *v = reinterpret_cast<ViewObject *>(self);
  if (view_busy(v, PyExc_RuntimeError, "re-initialise")) return -1;
  std::shared_ptr<ViewCache> fresh;
  if (guarded_status([&] { fresh = std::make_shared<ViewCache>(); }) < 0) return -1;
  std::shared_ptr<ViewCache> old = std::move(v->cache);
  v->cache = std::move(fresh);
  // seq is only borrowed from the call's arguments, so the view takes its own reference.
  Py_INCREF(seq);
  Py_XSETREF(v->iter, seq);
  old.reset();  // last: its arrays' destructors may run Python code
  return 0;
}

// Reports the references the view owns, its heap type included. The cache can still be null if a
// collection comes during construction, and Py_VISIT passes over null slots.
int view_traverse(PyObject *self, visitproc visit, void *arg) {
  auto *v = reinterpret_cast<ViewObject *>(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(v->iter);
  if (v->cache)
    for (PyObject *a : v->cache->arrays) Py_VISIT(a);
  return 0;
}

int view_clear(PyObject *self) {
  auto *v = reinterpret_cast<ViewObject *>(self);
  Py_CLEAR(v->iter);
  if (v->cache) {
    std::vector<PyObject *> drop;
    // Arrays and index are emptied together before any reference is dropped, so Python code run by
    // a destructor finds an empty cache and no dangling slot.
    drop.swap(v->cache->arrays);
    v->cache->index = sim::SegmentIndex();
    for (PyObject *a : drop) Py_XDECREF(a);
  }
  return 0;
}

void view_dealloc(PyObject *self) {
  // Untracking comes first, so that a collection set off by the releases below does not traverse a
  // half-destroyed view.
  PyObject_GC_UnTrack(self);
  view_clear(self);
  auto *v = reinterpret_cast<ViewObject *>(self);
  // The member was built by placement new, so it has to be destroyed by hand.
  v->cache.~shared_ptr<ViewCache>();
  dealloc_heap(self);
}

PyObject *get_iter(PyObject *self, void *) {
  auto *v = reinterpret_cast<ViewObject *>(self);
  return Py_NewRef(v->iter ? v->iter : Py_None);
}
int set_iter(PyObject *self, PyObject *value, void *) {
  auto *v = reinterpret_cast<ViewObject *>(self);
  // Deleting the attribute arrives as a null value and is stored as None.
  if (!value) value = Py_None;
  Py_INCREF(value);
  Py_XSETREF(v->iter, value);
  return 0;
}

// Builds a new dict on each read, so adding or removing entries does not touch the cache, while
// the arrays in it are the cached ones. Zeros not made yet are made and stored on the way.
PyObject *get_wave_cache(PyObject *self, void *) {
  return guarded([&]() -> PyObject * {
    std::shared_ptr<ViewCache> held = as_view(self)->cache;
    py::object d = steal(PyDict_New());
    for (std::size_t i = 0; i < held->index.size(); ++i) {
      py::object arr = segment_array(*held, i);
      // Taken after segment_array, which may run Python code that moves the index's storage.
      const auto &s = held->index[i];
      py::object key = steal(Py_BuildValue("(LL)", static_cast<long long>(s.begin), static_cast<long long>(s.end)));
      if (PyDict_SetItem(d.ptr(), key.ptr(), arr.ptr()) < 0) throw_py();
    }
    return d.release().ptr();
  });
}

PyObject *get_wave_pointer(PyObject *self, void *) {
  return guarded([&]() -> PyObject * {
    return PyLong_FromLongLong(as_view(self)->cache->wave_pointer);
  });
}

PyGetSetDef view_getset[] = {
    {"iter", get_iter, set_iter, "The walk whose instructions the view pulls.", nullptr},
    {"wave_cache", get_wave_cache, nullptr, "The cached samples: (begin, end) -> array, one entry per instruction.",
     nullptr},
    {"wave_pointer", get_wave_pointer, nullptr, "The position up to which instructions have been pulled.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef view_methods[] = {
    rt::method_def<view_check_cache, kCheckCache>(),
    rt::method_def<view_from_cache, kFromCache>(),
    {"__getstate__", view_getstate, METH_NOARGS, "__getstate__($self, /)\n--\n\nThe view's fields."},
    {"__setstate__", view_setstate, METH_O, "__setstate__($self, state, /)\n--\n\nRestore the fields."},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Releases one reference per filled slot, so the last owner must let go while holding the GIL. The
// arrays are swapped out first, so destructors cannot reach a half-released list.
ViewCache::~ViewCache() {
  std::vector<PyObject *> drop;
  drop.swap(arrays);
  for (PyObject *a : drop) Py_XDECREF(a);
}

// Returns true with the Python error already set but does not throw: view_init returns -1 on it,
// while code inside guarded calls throw_py.
bool view_busy(ViewObject *v, PyObject *error, const char *what) {
  if (!v->pulling && !v->assembling) return false;
  PyErr_Format(error, "WaveTimingWrapper: cannot %s while %s samples", what, v->pulling ? "pulling" : "assembling");
  return true;
}

// Accepts subclasses too and throws on failure, so callers need guarded or a similar wrapper
// around them. The pointer it returns is borrowed.
ViewObject *as_view(PyObject *obj) {
  if (!PyObject_TypeCheck(obj, view_type)) {
    PyErr_Format(PyExc_TypeError, "expected a WaveTimingWrapper, got %.200s", Py_TYPE(obj)->tp_name);
    throw_py();
  }
  auto *v = reinterpret_cast<ViewObject *>(obj);
  if (!v->cache) {
    PyErr_SetString(PyExc_RuntimeError, "WaveTimingWrapper is not initialised");
    throw_py();
  }
  return v;
}

// Creates the heap type and adds it to the module. The reference from PyType_FromSpec stays in
// view_type, and the module attribute takes its own. Subclassing is allowed, which is why requests
// look for replaced methods.
PyTypeObject *make_view_type(py::module_ &m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char *>(kViewInit.doc())},
      {Py_tp_new, reinterpret_cast<void *>(view_new)},
      {Py_tp_init, reinterpret_cast<void *>(view_init)},
      {Py_tp_dealloc, reinterpret_cast<void *>(view_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void *>(view_traverse)},
      {Py_tp_clear, reinterpret_cast<void *>(view_clear)},
      {Py_mp_subscript, reinterpret_cast<void *>(view_subscript)},
      {Py_tp_getset, view_getset},
      {Py_tp_methods, view_methods},
      {0, nullptr}};
  static PyType_Spec spec = {"velmora.orvix._simulator.WaveTimingWrapper", sizeof(ViewObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, slots};
  view_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
  if (!view_type) throw_py();
  m.attr("WaveTimingWrapper") = borrow(reinterpret_cast<PyObject *>(view_type));
  return view_type;
}

}  // namespace velmora::bind::simulator
