// The module functions of the unfolding (count_nops, ir_calculate_time,
// unfold_ir): the objects are read into a description and the core plans;
// unfold_ir carries the plan out through the unfolded sequence (sequence.h).
#include <vector>

#include "modules/_translate/sequence.h"
#include "modules/_translate/translate.h"
#include "runtime/py/gc_pause.h"
#include "runtime/ir/ir.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::translate {

namespace {

namespace tr = velmora::translate;

// Entry i describes tuple item i, so positions used by the core are also positions in the
// snapshot. `items` must be a tuple, as the macros do not check.
std::vector<tr::ItemInfo> describe(PyObject *items) {
  const Py_ssize_t n = PyTuple_GET_SIZE(items);
  std::vector<tr::ItemInfo> out(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = item_info(PyTuple_GET_ITEM(items, i));
  return out;
}

// Lets the core ask for a delay's width by position, so wait_time is read only for the items it
// asks about. The reader holds a borrowed pointer and must not outlive the tuple.
tr::DelayCycles delay_reader(PyObject *items) {
  return [items](std::size_t i) {
    return filler_cycles(rt::wait_time_of(PyTuple_GET_ITEM(items, static_cast<Py_ssize_t>(i))));
  };
}

// A position argument: an int (through __index__); `big` tells which way a
// value beyond 64 bits lies.
std::int64_t position(PyObject *v, int &big) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
  if (!index) throw py::error_already_set();
  // Beyond 64 bits this returns -1 with no error set and puts the direction in `big`: 2**70 gives
  // 1, -2**70 gives -1. A plain -1 leaves `big` at 0, so callers must look at `big` before using
  // the value.
  long long r = PyLong_AsLongLongAndOverflow(index.ptr(), &big);
  if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  return r;
}

[[noreturn]] void out_of_bounds() {
  PyErr_SetString(PyExc_IndexError, "Index out of bounds");
  throw py::error_already_set();
}
[[noreturn]] void list_index_error() {
  PyErr_SetString(PyExc_IndexError, "list index out of range");
  throw py::error_already_set();
}

const rt::Signature kCountNops{
    "count_nops", "start_index, ir_list",
    "1 plus the no-operations that directly follow position start_index (at most 100 looked at)."};
const rt::Signature kCalculateTime{
    "ir_calculate_time", "index, ir_list",
    "The filler cycles that follow the instruction at index: the delay after it or its count of no-operations, by "
    "category."};
const rt::Signature kUnfold{
    "unfold_ir", "ir_list",
    "The flat sequence in execution order: each group owner followed by regenerated filler and its members, waits "
    "and labels removed, branch-label tags handed on."};

py::object count_nops_fn(py::handle start_index, py::handle ir_list) {
  int big = 0;
  const std::int64_t start = position(start_index.ptr(), big);
  py::object items = rt::snapshot(ir_list.ptr());
  // A start this far past the end has nothing after it, so only the base count of 1 remains.
  if (big > 0) return py::int_(1);
  if (big < 0) {
    // A start far below zero is an index error unless the list is empty, which gives 1.
    if (PyTuple_GET_SIZE(items.ptr()) == 0) return py::int_(1);
    list_index_error();
  }
  std::int64_t count = 0;
  if (!tr::count_nops(start, describe(items.ptr()), count)) list_index_error();
  return py::int_(count);
}

py::object calculate_time_fn(py::handle index_arg, py::handle ir_list) {
  int big = 0;
  const std::int64_t index = position(index_arg.ptr(), big);
  py::object items = rt::snapshot(ir_list.ptr());
  if (big > 0) out_of_bounds();
  if (big < 0) {
    // The two errors differ in message: with at most one item the index is reported as out of
    // bounds, with more items as a list index error.
    if (PyTuple_GET_SIZE(items.ptr()) <= 1) out_of_bounds();
    list_index_error();
  }
  std::int64_t cycles = 0;
  // `items` stays alive for the whole call, which the delay reader relies on.
  switch (tr::calculate_time(index, describe(items.ptr()), delay_reader(items.ptr()), cycles)) {
    case tr::CalcStatus::ok:
      return py::int_(cycles);
    case tr::CalcStatus::out_of_bounds:
      // Does not return, so control cannot fall into the next case.
      out_of_bounds();
    case tr::CalcStatus::index_error:
      break;
  }
  list_index_error();
}

py::object unfold_fn(py::handle ir_list) { return unfold(ir_list.ptr()); }

PyMethodDef count_nops_def = rt::function_def<count_nops_fn, kCountNops>();
PyMethodDef calculate_time_def = rt::function_def<calculate_time_fn, kCalculateTime>();
PyMethodDef unfold_def = rt::function_def<unfold_fn, kUnfold>();

}  // namespace

// With no program, each entry must carry an object, which entries_of ensures. Filler is turned
// into objects only by the last call, and the collector pause covers the whole run up to there.
py::list unfold(PyObject *ir_list) {
  rt::CollectorPause pause;
  Sequence seq(py::none(), nullptr);
  unfold_entries(entries_of(ir_list), nullptr, seq);
  return seq.objects();
}

std::vector<Entry> entries_of(PyObject *ir_list) {
  py::object top = rt::snapshot(ir_list);
  const Py_ssize_t n = PyTuple_GET_SIZE(top.ptr());
  std::vector<Entry> out(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)].obj = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(top.ptr(), i));
  return out;
}

void bind_unfold(py::module_ &m) {
  rt::add_function(m, &count_nops_def);
  rt::add_function(m, &calculate_time_def);
  rt::add_function(m, &unfold_def);
}

}  // namespace velmora::bind::translate
