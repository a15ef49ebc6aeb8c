// The module functions of the unfolding (count_nops, ir_calculate_time,
// unfold_ir): the objects are read into a description, the core plans, and
// the plan is carried out here (new filler, handed-on tags).
#include <cmath>
#include <vector>

#include "core/numeric.h"
#include "modules/_translate/translate.h"
#include "runtime/py/gc_pause.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_factory.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::translate {

namespace {

namespace tr = velmora::translate;

std::vector<tr::ItemInfo> describe(PyObject *items) {
  const Py_ssize_t n = PyTuple_GET_SIZE(items);
  std::vector<tr::ItemInfo> out(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = item_info(PyTuple_GET_ITEM(items, i));
  return out;
}

// A whole number of cycles read from a wait_time.
std::int64_t cycles_of(py::handle value) {
  PyObject *v = value.ptr();
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    std::int64_t out;
    if (std::floor(d) == d && velmora::num::to_int64(d, out) == velmora::num::IntStatus::ok) return out;
    PyErr_Format(PyExc_TypeError, "a filler count must be a whole number of cycles, not %R", v);
    throw py::error_already_set();
  }
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  long long r = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow) {
    PyErr_SetString(PyExc_OverflowError, "filler count too large");
    throw py::error_already_set();
  }
  if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
  return r;
}

tr::DelayCycles delay_reader(PyObject *items) {
  return [items](std::size_t i) {
    return cycles_of(rt::wait_time_of(PyTuple_GET_ITEM(items, static_cast<Py_ssize_t>(i))));
  };
}

// A position argument: an int (through __index__); `big` tells which way a
// value beyond 64 bits lies.
std::int64_t position(PyObject *v, int &big) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
  if (!index) throw py::error_already_set();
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
  if (big > 0) return py::int_(1);
  if (big < 0) {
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
    if (PyTuple_GET_SIZE(items.ptr()) <= 1) out_of_bounds();
    list_index_error();
  }
  std::int64_t cycles = 0;
  switch (tr::calculate_time(index, describe(items.ptr()), delay_reader(items.ptr()), cycles)) {
    case tr::CalcStatus::ok:
      return py::int_(cycles);
    case tr::CalcStatus::out_of_bounds:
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

py::list unfold(PyObject *ir_list) {
  rt::CollectorPause pause;
  const Keys &k = keys();
  py::object top = rt::snapshot(ir_list);
  const std::vector<tr::ItemInfo> info = describe(top.ptr());
  const Py_ssize_t n = PyTuple_GET_SIZE(top.ptr());
  std::vector<py::object> member_items(static_cast<std::size_t>(n));
  std::vector<std::vector<tr::ItemInfo>> members(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!(info[static_cast<std::size_t>(i)].cats & tr::kUnfix)) continue;
    py::object subs = rt::snapshot(rt::field(PyTuple_GET_ITEM(top.ptr(), i), k.ir_sub).ptr());
    members[static_cast<std::size_t>(i)] = describe(subs.ptr());
    member_items[static_cast<std::size_t>(i)] = std::move(subs);
  }
  tr::UnfoldPlan plan;
  if (!tr::plan_unfold(info, members, delay_reader(top.ptr()), plan)) out_of_bounds();

  // Carry the plan out: every item of the sequence, labels included.
  py::list seq(static_cast<Py_ssize_t>(plan.seq.size()));
  for (std::size_t s = 0; s < plan.seq.size(); ++s) {
    const tr::Emit &e = plan.seq[s];
    PyObject *owner = PyTuple_GET_ITEM(top.ptr(), static_cast<Py_ssize_t>(e.top));
    py::object obj;
    switch (e.src) {
      case tr::Emit::Src::top:
        obj = py::reinterpret_borrow<py::object>(owner);
        break;
      case tr::Emit::Src::member:
        obj = py::reinterpret_borrow<py::object>(
            PyTuple_GET_ITEM(member_items[e.top].ptr(), static_cast<Py_ssize_t>(e.member)));
        break;
      case tr::Emit::Src::new_nop:
      case tr::Emit::Src::new_delay: {
        // new filler, made by the runtime's factory, with the owner's line
        obj = e.src == tr::Emit::Src::new_nop ? rt::make_nop() : rt::make_delay(e.cycles);
        py::object line = rt::field(owner, k.line);
        rt::set_field(obj.ptr(), k.line, line.ptr());
        break;
      }
    }
    PyList_SET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(s), obj.release().ptr());
  }
  for (const auto &[to, from] : plan.hand_on)
    rt::set_field(PyList_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(to)), k.tag,
                  rt::field(PyList_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(from)), k.tag).ptr());
  py::list out(static_cast<Py_ssize_t>(plan.kept.size()));
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    PyObject *item = PyList_GET_ITEM(seq.ptr(), static_cast<Py_ssize_t>(plan.kept[i]));
    Py_INCREF(item);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

void bind_unfold(py::module_ &m) {
  rt::add_function(m, &count_nops_def);
  rt::add_function(m, &calculate_time_def);
  rt::add_function(m, &unfold_def);
}

}  // namespace velmora::bind::translate
