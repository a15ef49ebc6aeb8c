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

// The names in the parameter text stand in the order in which append_error reads them with a.get:
// index is 0, ir_list 1, error 2. A name moved here without its a.get number would hand the wrong
// argument to the wrong use; the same holds for each signature below.
const rt::Signature kAppendError{"append_error", "index, ir_list, error, msg, error_type, error_code='0x1000'",
    "Append the entry [msg, previous, item, next, error_type, error_code] for position index of ir_list to error; "
    "return error."};
const rt::Signature kCheckOverlapTime{"check_overlap_time", "ir_list, error",
    "Append to error the entries of every window of ir_list; return error."};
const rt::Signature kCheckLimit{"check_limit", "index, ir_list, error",
    "Append to error the entries of the window opened at index; return error."};
const rt::Signature kCheckEnvelope{"check_envelope", "ir_list, index, error",
    "Check the peak of the envelope definition at index; return (error, its length)."};
const rt::Signature kCheckPly{"check_ply", "ir_list, index, error",
    "Check the amplitude and length of the play at index; return error."};
const rt::Signature kDrstBeforeCheck{"drst_before_check", "ir_list, index, error, ir_before, msg",
    "Judge the frame reset at index by ir_before; return (error, the new previous instruction)."};
const rt::Signature kTwoCapiCheck{"two_capi_check", "ir_list, index, error, ir_before, msg, error_code",
    "Judge the capture at index by ir_before; return (error, the new previous instruction)."};
const rt::Signature kCountNops{"count_nops", "start_index, IR_list",
    "Return 1 plus the number of no-operations (at most 100) right after start_index."};
const rt::Signature kIrCalculateTime{"ir_calculate_time", "index, IR_list",
    "Return the cycles that the filler after index gives the instruction there."};
const rt::Signature kCheckWaitTime{"check_wait_time", "ir_list, error",
    "Append to error an entry for every instruction whose filler is shorter than its overhead or head; return error."};

using rt::borrow;

using rt::require_list;

// A position in the snapshot's list as the interpreter indexes a list.
std::size_t resolve(const Snapshot &s, std::int64_t index) {
  // A negative index is shifted once by the length, then checked: in a list of 5, -1 becomes 4,
  // while -6 becomes -1 and throws, as does 5. An empty list has no valid index. The result can be
  // used as an unsigned position without a further check.
  const auto n = static_cast<std::int64_t>(s.lists[0].size());
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw ck::ListIndexError{};
  return static_cast<std::size_t>(index);
}

// Runs no engine, so it takes only the items and no Snapshot. The index goes to append_entry
// unresolved, which has its own rule for both ends of the list.
py::object append_error(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(2), "error");
    std::int64_t index = position_arg(a.get(0));
    Refs items;
    items.fill(a.get(1));
    append_entry(a.get(2), items.span(), index, a.get(3), a.get(4), a.get(5));
    return borrow(a.get(2));
  });
}

// The engine has no return value to pass on: what it finds reaches the caller's error object
// through the host, and that same object is returned.
py::object check_overlap_time(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(1), "error");
    Snapshot snap;
    take(snap, a.get(0), false);
    CheckersHost host(snap, a.get(1));
    ck::check_overlap_time(host, snap.prog.top_view());
    return borrow(a.get(1));
  });
}

py::object check_limit(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(2), "error");
    std::int64_t index = position_arg(a.get(0));
    Snapshot snap;
    take(snap, a.get(1), false);
    CheckersHost host(snap, a.get(2));
    // The index can be resolved only after take, because negative positions count from the end of
    // the snapshot.
    ck::check_limit(host, snap.prog.top_view(), resolve(snap, index));
    return borrow(a.get(2));
  });
}

py::object check_envelope(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(2), "error");
    std::int64_t index = position_arg(a.get(1));
    Snapshot snap;
    take(snap, a.get(0), false);
    CheckersHost host(snap, a.get(2));
    // The engine's count is returned beside the error object, so a caller can add up lengths over
    // several definitions.
    std::int64_t n = ck::check_envelope(host, snap.prog.top_view(), resolve(snap, index));
    return py::object(py::make_tuple(borrow(a.get(2)), py::int_(n)));
  });
}

py::object check_ply(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(2), "error");
    std::int64_t index = position_arg(a.get(1));
    Snapshot snap;
    take(snap, a.get(0), false);
    CheckersHost host(snap, a.get(2));
    ck::check_ply(host, snap.prog.top_view(), resolve(snap, index));
    return borrow(a.get(2));
  });
}

// drst_before_check and two_capi_check: one step of a neighbour rule.
template <bool capture>
py::object neighbour_step(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(2), "error");
    std::int64_t index = position_arg(a.get(1));
    Snapshot snap;
    take(snap, a.get(0), false);
    // Resolved before the host exists and before the step runs, so an index outside the list ends
    // the call with no entry appended.
    std::size_t p = resolve(snap, index);
    CheckersHost host(snap, a.get(2));
    // The frame reset form has five parameters, so a.get(5) is read only for captures. The null
    // code leaves the finding's own code in the entry, with only the message replaced.
    host.override_message(a.get(4), capture ? a.get(5) : nullptr);
    // The previous instruction comes from the caller and need not be in the list; the step judges
    // by this description instead of looking backwards from p.
    const ck::Item before = item_of(a.get(3));
    const ck::ListView view = snap.prog.top_view();
    bool becomes = capture ? ck::two_capture_step(host, view, p, &before) : ck::drst_step(host, view, p, &before);
    // The step says whether the item at p takes over as the previous instruction. If not, the
    // caller gets back the object it passed, so a loop can feed the second result into the next
    // call.
    py::object next_before = becomes ? borrow(snap.at(view, p)) : borrow(a.get(3));
    return py::object(py::make_tuple(borrow(a.get(2)), next_before));
  });
}

// The start goes to the engine as given, without resolve, so a negative or too large one is not
// turned into an index error here. No host is needed, since the count reads only the view.
py::object count_nops(const rt::BoundArgs &a) {
  return engine_errors([&] {
    std::int64_t start = position_arg(a.get(0));
    Snapshot snap;
    take(snap, a.get(1), false);
    return py::object(py::int_(ck::count_nops(snap.prog.top_view(), start)));
  });
}

py::object ir_calculate_time(const rt::BoundArgs &a) {
  return engine_errors([&] {
    std::int64_t index = position_arg(a.get(0));
    Snapshot snap;
    take(snap, a.get(1), false);
    // The host needs an error object to be built, but this function returns just the time, so the
    // list is dropped at the end.
    py::list unused;
    CheckersHost host(snap, unused.ptr());
    // The conversion must happen while the host lives: a count that is not plain is only an index
    // into the host's pool.
    return host.object(ck::ir_calculate_time(host, snap.prog.top_view(), index));
  });
}

py::object check_wait_time(const rt::BoundArgs &a) {
  return engine_errors([&] {
    require_list(a.get(1), "error");
    Snapshot snap;
    take(snap, a.get(0), false);
    CheckersHost host(snap, a.get(1));
    ck::check_wait_time(host, snap.prog.top_view());
    return borrow(a.get(1));
  });
}

// The interpreter keeps pointers into this table, so it has static storage. The all-null row marks
// its end and must stay last.
PyMethodDef functions[] = {
    rt::function_def<append_error, kAppendError>(),
    rt::function_def<check_overlap_time, kCheckOverlapTime>(),
    rt::function_def<check_limit, kCheckLimit>(),
    rt::function_def<check_envelope, kCheckEnvelope>(),
    rt::function_def<check_ply, kCheckPly>(),
    rt::function_def<neighbour_step<false>, kDrstBeforeCheck>(),
    rt::function_def<neighbour_step<true>, kTwoCapiCheck>(),
    rt::function_def<count_nops, kCountNops>(),
    rt::function_def<ir_calculate_time, kIrCalculateTime>(),
    rt::function_def<check_wait_time, kCheckWaitTime>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// A negative result means the interpreter has already set an exception, which is passed on as a
// C++ one.
void bind_functions(py::module_ &m) {
  if (PyModule_AddFunctions(m.ptr(), functions) < 0) throw py::error_already_set();
}

}  // namespace velmora::bind::checkers
