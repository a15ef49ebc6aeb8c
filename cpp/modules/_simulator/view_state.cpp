// WaveTimingWrapper's copying and pickling: its fields as a dict, like a
// plain object's (the walk it pulls from is shared by a copy, never copied).
#include <memory>

#include "conversions.h"
#include "sample_view.h"

namespace velmora::bind::simulator {

// Turns a view's fields into a dict and back again. Saving writes the iterator, one (begin, end,
// array) tuple per segment and the two positions, beside what save_attributes adds. Restoring
// reads such a dict into a new cache, which checks each segment and then the whole, and swaps it
// in only after everything has been read, so a bad state leaves the view's cache and iterator as
// they were. Both directions rely on arrays[i] belonging to index[i].
PyObject *view_getstate(PyObject *self, PyObject *) {
  return guarded([&]() -> PyObject * {
    std::shared_ptr<ViewCache> held = as_view(self)->cache;
    py::dict state;
    save_attributes(self, view_type, state);
    PyObject *iter = reinterpret_cast<ViewObject *>(self)->iter;
    state["iter"] = borrow(iter ? iter : Py_None);
    py::list segments;
    for (std::size_t i = 0; i < held->index.size(); ++i) {
      const auto &sg = held->index[i];
      py::object arr = borrow(held->arrays[i] ? held->arrays[i] : Py_None);  // None: the category's zeros
      segments.append(py::make_tuple(sg.begin, sg.end, arr));
    }
    state["segments"] = segments;
    state["wave_pointer"] = held->wave_pointer;
    state["generated_end"] = held->generated_end;
    return state.release().ptr();
  });
}

PyObject *view_setstate(PyObject *self, PyObject *arg) {
  return guarded([&]() -> PyObject * {
    ViewObject *v = as_view(self);
    if (!PyDict_Check(arg)) throw py::type_error("WaveTimingWrapper state must be a dict");
    // A running pull or assembly works on the cache it holds, so samples pulled after a swap would
    // land in a cache the view no longer has.
    if (view_busy(v, PyExc_ValueError, "restore a state")) throw_py();
    py::dict state = borrow(arg);
    auto fresh = std::make_shared<ViewCache>();
    // A tuple copy fixes the items, as the conversions below may run Python code that changes the
    // list.
    py::object items = steal(PySequence_Tuple(py::object(state["segments"]).ptr()));
    for (py::handle item : items) {
      py::object t = steal(PySequence_Tuple(item.ptr()));
      if (PyTuple_GET_SIZE(t.ptr()) != 3) throw py::value_error("WaveTimingWrapper state: bad segment");
      std::int64_t b = index_int64(PyTuple_GET_ITEM(t.ptr(), 0), "segment begin");
      std::int64_t e = index_int64(PyTuple_GET_ITEM(t.ptr(), 1), "segment end");
      PyObject *arr = PyTuple_GET_ITEM(t.ptr(), 2);
      fresh->arrays.push_back(nullptr);  // both grow together: the index may not
      if (!fresh->restore_segment(b, e)) {
        fresh->arrays.pop_back();
        throw py::value_error("WaveTimingWrapper state: segments out of order");
      }
      if (arr != Py_None) fresh->arrays.back() = Py_NewRef(arr);
    }
    fresh->wave_pointer = index_int64(py::object(state["wave_pointer"]).ptr(), "wave_pointer");
    fresh->generated_end = index_int64(py::object(state["generated_end"]).ptr(), "generated_end");
    if (!fresh->restored_whole())
      throw py::value_error("WaveTimingWrapper state: segments past the generated end");
    py::object it = state["iter"];
    if (view_busy(v, PyExc_ValueError, "restore a state")) throw_py();  // reading the state ran Python code
    std::shared_ptr<ViewCache> old = std::move(v->cache);
    v->cache = std::move(fresh);
    Py_XSETREF(v->iter, it.release().ptr());
    // The old arrays go only now, when cache and iterator already match, since their destructors
    // may run Python code that reads the view.
    old.reset();
    restore_attributes(self, arg);
    Py_RETURN_NONE;
  });
}

}  // namespace velmora::bind::simulator
