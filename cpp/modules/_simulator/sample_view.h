// The sample view (WaveTimingWrapper): its layout, the shared pieces of its
// type, its assembly of results and the index texts of its refusals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding.h"
#include "core/simulator/sample_pull.h"

namespace velmora::bind::simulator {

// The view's cache: the timeline of segments and, per segment, the array
// that sim_data gave (null for the category's zeros, made when first needed).
struct ViewCache : sim::SampleTimeline {
  std::vector<PyObject *> arrays;
  ViewCache() = default;
  ViewCache(const ViewCache &) = delete;
  ViewCache &operator=(const ViewCache &) = delete;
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

extern PyTypeObject *view_type;
PyTypeObject *make_view_type(py::module_ &m);
// The module function _rebuild_slice_str.
void bind_slice_text(py::module_ &m);

// The view behind `obj` (a WaveTimingWrapper or a subclass, initialised);
// TypeError otherwise.
ViewObject *as_view(PyObject *obj);
// Whether a request is pulling into the view's cache or assembling from it;
// when so, sets `error` saying the view cannot `what` now.
bool view_busy(ViewObject *v, PyObject *error, const char *what);
// __getstate__ and __setstate__.
PyObject *view_getstate(PyObject *self, PyObject *);
PyObject *view_setstate(PyObject *self, PyObject *arg);

// The samples of [start, stop) taken every step-th (start <= stop, step >= 1),
// from the view's cache with zeros where it has none: what slicing an array
// of those samples with [::step] gives. The view refuses re-initialisation
// meanwhile, and the cache read is held to the end.
py::object assemble(ViewObject *v, std::int64_t start, std::int64_t stop, std::int64_t step);
// The cached array of segment i of `cache`, made now when it is the
// category's zeros.
py::object segment_array(ViewCache &cache, std::size_t i);
// New arrays: zeros of 32-bit floats.
py::object zeros_f32(std::int64_t n);

// The text of slices as the refusals write them: "[0:10, :5]". With
// `lenient`, a member that is no slice is written as str() of it; otherwise
// reading its start fails with the interpreter's AttributeError.
std::string render_slices(PyObject *tuple, bool lenient);

}  // namespace velmora::bind::simulator
