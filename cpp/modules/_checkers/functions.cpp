// The module's functions that do the per-instruction work of the checkers
// (not exported; reachable as attributes of the module).
#include <pybind11/pybind11.h>

#include "core/checkers/checks.h"
#include "modules/_checkers/call.h"
#include "modules/_checkers/host.h"
#include "modules/_checkers/ir_access.h"
#include "modules/_checkers/imports.h"

namespace velmora::bind::checkers {

namespace {

py::object borrow(PyObject *o) { return py::reinterpret_borrow<py::object>(o); }

using rt::require_list;

// A position in the snapshot's list as the interpreter indexes a list.
std::size_t resolve(const Snapshot &s, std::int64_t index) {
  const auto n = static_cast<std::int64_t>(s.lists[0].size());
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw ck::ListIndexError{};
  return static_cast<std::size_t>(index);
}

PyObject *append_error(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[6];
    bind_args("append_error", args, nargs, kwnames, {"index", "ir_list", "error", "msg", "error_type", "error_code"},
              5, a);
    require_list(a[2], "error");
    std::int64_t index = position_arg(a[0]);
    Refs items;
    items.fill(a[1]);
    append_entry(a[2], items.span(), index, a[3], a[4], a[5] ? a[5] : imports().default_code);
    return borrow(a[2]);
  });
}

PyObject *check_overlap_time(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[2];
    bind_args("check_overlap_time", args, nargs, kwnames, {"ir_list", "error"}, 2, a);
    require_list(a[1], "error");
    Snapshot snap;
    take(snap, a[0], false);
    CheckersHost host(snap, a[1]);
    ck::check_overlap_time(host, snap.prog.top_view());
    return borrow(a[1]);
  });
}

PyObject *check_limit(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[3];
    bind_args("check_limit", args, nargs, kwnames, {"index", "ir_list", "error"}, 3, a);
    require_list(a[2], "error");
    std::int64_t index = position_arg(a[0]);
    Snapshot snap;
    take(snap, a[1], false);
    CheckersHost host(snap, a[2]);
    ck::check_limit(host, snap.prog.top_view(), resolve(snap, index));
    return borrow(a[2]);
  });
}

PyObject *check_envelope(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[3];
    bind_args("check_envelope", args, nargs, kwnames, {"ir_list", "index", "error"}, 3, a);
    require_list(a[2], "error");
    std::int64_t index = position_arg(a[1]);
    Snapshot snap;
    take(snap, a[0], false);
    CheckersHost host(snap, a[2]);
    std::int64_t n = ck::check_envelope(host, snap.prog.top_view(), resolve(snap, index));
    return py::object(py::make_tuple(borrow(a[2]), py::int_(n)));
  });
}

PyObject *check_ply(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[3];
    bind_args("check_ply", args, nargs, kwnames, {"ir_list", "index", "error"}, 3, a);
    require_list(a[2], "error");
    std::int64_t index = position_arg(a[1]);
    Snapshot snap;
    take(snap, a[0], false);
    CheckersHost host(snap, a[2]);
    ck::check_ply(host, snap.prog.top_view(), resolve(snap, index));
    return borrow(a[2]);
  });
}

// drst_before_check and two_capi_check: one step of a neighbour rule.
template <bool capture>
PyObject *neighbour_step(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[6];
    const char *name = capture ? "two_capi_check" : "drst_before_check";
    if (capture)
      bind_args(name, args, nargs, kwnames, {"ir_list", "index", "error", "ir_before", "msg", "error_code"}, 6, a);
    else
      bind_args(name, args, nargs, kwnames, {"ir_list", "index", "error", "ir_before", "msg"}, 5, a);
    require_list(a[2], "error");
    std::int64_t index = position_arg(a[1]);
    Snapshot snap;
    take(snap, a[0], false);
    std::size_t p = resolve(snap, index);
    CheckersHost host(snap, a[2]);
    host.override_message(a[4], capture ? a[5] : nullptr);
    const ck::Item before = item_of(a[3]);
    const ck::ListView view = snap.prog.top_view();
    bool becomes = capture ? ck::two_capture_step(host, view, p, &before) : ck::drst_step(host, view, p, &before);
    py::object next_before = becomes ? borrow(snap.at(view, p)) : borrow(a[3]);
    return py::object(py::make_tuple(borrow(a[2]), next_before));
  });
}

PyObject *count_nops(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[2];
    bind_args("count_nops", args, nargs, kwnames, {"start_index", "IR_list"}, 2, a);
    std::int64_t start = position_arg(a[0]);
    Snapshot snap;
    take(snap, a[1], false);
    return py::object(py::int_(ck::count_nops(snap.prog.top_view(), start)));
  });
}

PyObject *ir_calculate_time(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[2];
    bind_args("ir_calculate_time", args, nargs, kwnames, {"index", "IR_list"}, 2, a);
    std::int64_t index = position_arg(a[0]);
    Snapshot snap;
    take(snap, a[1], false);
    py::list unused;
    CheckersHost host(snap, unused.ptr());
    return host.object(ck::ir_calculate_time(host, snap.prog.top_view(), index));
  });
}

PyObject *check_wait_time(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[2];
    bind_args("check_wait_time", args, nargs, kwnames, {"ir_list", "error"}, 2, a);
    require_list(a[1], "error");
    Snapshot snap;
    take(snap, a[0], false);
    CheckersHost host(snap, a[1]);
    ck::check_wait_time(host, snap.prog.top_view());
    return borrow(a[1]);
  });
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {"append_error", VELMORA_FN(&append_error), kFast,
     "append_error(index, ir_list, error, msg, error_type, error_code='0x1000')\n--\n\n"
     "Append the entry [msg, previous, item, next, error_type, error_code] for position index of ir_list to "
     "error; return error."},
    {"check_overlap_time", VELMORA_FN(&check_overlap_time), kFast,
     "check_overlap_time(ir_list, error)\n--\n\nAppend to error the entries of every window of ir_list; return "
     "error."},
    {"check_limit", VELMORA_FN(&check_limit), kFast,
     "check_limit(index, ir_list, error)\n--\n\nAppend to error the entries of the window opened at index; return "
     "error."},
    {"check_envelope", VELMORA_FN(&check_envelope), kFast,
     "check_envelope(ir_list, index, error)\n--\n\nCheck the peak of the envelope definition at index; return "
     "(error, its length)."},
    {"check_ply", VELMORA_FN(&check_ply), kFast,
     "check_ply(ir_list, index, error)\n--\n\nCheck the amplitude and length of the play at index; return error."},
    {"drst_before_check", VELMORA_FN(&neighbour_step<false>), kFast,
     "drst_before_check(ir_list, index, error, ir_before, msg)\n--\n\nJudge the frame reset at index by "
     "ir_before; return (error, the new previous instruction)."},
    {"two_capi_check", VELMORA_FN(&neighbour_step<true>), kFast,
     "two_capi_check(ir_list, index, error, ir_before, msg, error_code)\n--\n\nJudge the capture at index by "
     "ir_before; return (error, the new previous instruction)."},
    {"count_nops", VELMORA_FN(&count_nops), kFast,
     "count_nops(start_index, IR_list)\n--\n\nReturn 1 plus the number of no-operations (at most 100) right "
     "after start_index."},
    {"ir_calculate_time", VELMORA_FN(&ir_calculate_time), kFast,
     "ir_calculate_time(index, IR_list)\n--\n\nReturn the cycles that the filler after index gives the "
     "instruction there."},
    {"check_wait_time", VELMORA_FN(&check_wait_time), kFast,
     "check_wait_time(ir_list, error)\n--\n\nAppend to error an entry for every instruction whose filler is "
     "shorter than its overhead or head; return error."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void bind_functions(py::module_ &m) {
  if (PyModule_AddFunctions(m.ptr(), functions) < 0) throw py::error_already_set();
}

}  // namespace velmora::bind::checkers
