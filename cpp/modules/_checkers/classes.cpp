// The checker classes: plain Python classes (made with type()) whose
// check_ir methods run the C++ engines. A subclass overrides check_ir or the
// attributes a check reads (max_ir_number, enable) like any Python class.
#include <pybind11/pybind11.h>

#include "core/checkers/checks.h"
#include "modules/_checkers/call.h"
#include "modules/_checkers/host.h"
#include "modules/_checkers/ir_access.h"
#include "modules/_checkers/imports.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::checkers {

namespace {

using Check = void (*)(ck::Host &, const ck::Program &);

const rt::Signature kCopyOfIRList{"check_ir", "$self, IR_list", "Return a shallow copy of IR_list."};
const rt::Signature kCopy{"check_ir", "$self, ir_list", "Return a shallow copy of ir_list."};
const rt::Signature kOverlap{
    "check_ir", "$self, ir_list",
    "Return (a shallow copy of ir_list, entries) for instructions that do not fit in a window."};
const rt::Signature kEnvelope{"check_ir", "$self, ir_list",
    "Return (ir_list without its envelope definitions, entries)."};
const rt::Signature kTwoCaptures{"check_ir", "$self, ir_list",
    "Return (ir_list, entries) for captures right after a capture."};
const rt::Signature kPlays{"check_ir", "$self, ir_list",
    "Return (ir_list, entries) for plays above full scale or too short."};
const rt::Signature kDrst{"check_ir", "$self, ir_list", "Return (ir_list, entries) for misplaced frame resets."};
const rt::Signature kCaptures{"check_ir", "$self, ir_list",
                              "Return (ir_list, entries) for captures of a width off the 16 ns grid."};
const rt::Signature kFrameFreqs{"check_ir", "$self, ir_list", "Return (ir_list, entries) for frames above 10 GHz."};
const rt::Signature kIRNumber{"check_ir", "$self, ir_list",
                              "Return (ir_list, entries) with one entry when the program is too long."};
const rt::Signature kEmptyWtg{"check_ir", "$self, ir_list",
                              "Return (ir_list, entries) for trigger waits without a waveform-memory play."};

// check_ir of a checker that returns the list it was given and its entries.
template <Check check, bool groups, const rt::Signature &sig>
PyObject *check_in_place(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[1];
    bind_args(sig, args, nargs, kwnames, a);
    py::object ir_list = py::reinterpret_borrow<py::object>(a[0]);
    Snapshot snap;
    take(snap, ir_list, groups);
    py::list entries;
    CheckersHost host(snap, entries.ptr(), self);
    check(host, snap.prog);
    return py::object(py::make_tuple(ir_list, entries));
  });
}

PyObject *overlap_check_ir(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[1];
    bind_args(kOverlap, args, nargs, kwnames, a);
    Snapshot snap;
    take(snap, a[0], true);
    py::object copy = snap.lists[0].to_list();
    py::list entries;
    CheckersHost host(snap, entries.ptr(), self);
    ck::check_overlap(host, snap.prog);
    return py::object(py::make_tuple(copy, entries));
  });
}

PyObject *envelope_check_ir(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[1];
    bind_args(kEnvelope, args, nargs, kwnames, a);
    Snapshot snap;
    take(snap, a[0], false);
    py::list entries;
    CheckersHost host(snap, entries.ptr(), self);
    std::vector<std::size_t> kept;
    ck::check_envelopes(host, snap.prog, kept);
    py::object result = steal(PyList_New(static_cast<Py_ssize_t>(kept.size())));
    const Refs &top = snap.lists[0];
    for (std::size_t i = 0; i < kept.size(); ++i) {
      PyObject *x = top[kept[i]];
      Py_INCREF(x);
      PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), x);
    }
    return py::object(py::make_tuple(result, entries));
  });
}

// BaseChecker and SequenceChecker: a shallow copy of the list, no pair.
template <int which>
PyObject *copy_check_ir(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[1];
    bind_args(which == 0 ? kCopyOfIRList : kCopy, args, nargs, kwnames, a);
    return steal(PySequence_List(a[0]));
  });
}

struct ClassRow {
  const char *name;
  int base;  // row index of the base class, -1 for object
  const char *doc;
  PyMethodDef check_ir;
};

ClassRow *rows() {
  static ClassRow table[] = {
      {"BaseChecker", -1, "Base of the IR checkers; its check_ir returns a shallow copy of the list.",
       fast_def(kCopyOfIRList, &copy_check_ir<0>)},
      {"OverlapChecker", 0, "Checks that the instructions after each fixed-time instruction fit in its wait.",
       fast_def(kOverlap, &overlap_check_ir)},
      {"EnvelopeChecker", 0, "Checks envelope peaks and total length, and takes the envelope definitions out.",
       fast_def(kEnvelope, &envelope_check_ir)},
      {"TwoCapiChecker", 0, "Checks that no capture directly follows another capture.",
       fast_def(kTwoCaptures, &check_in_place<&ck::check_two_captures, true, kTwoCaptures>)},
      {"SequenceChecker", 0, "A checker that checks nothing and returns a shallow copy of the list.",
       fast_def(kCopy, &copy_check_ir<1>)},
      {"PlyChecker", 0, "Checks the amplitude and length of every immediate play.",
       fast_def(kPlays, &check_in_place<&ck::check_plays, true, kPlays>)},
      {"DrstChecker", 0, "Checks that every frame reset comes right after a wait or a trigger wait.",
       fast_def(kDrst, &check_in_place<&ck::check_drst, true, kDrst>)},
      {"CapiChecker", 0, "Checks that every capture's acquisition width is a whole multiple of 16 ns.",
       fast_def(kCaptures, &check_in_place<&ck::check_captures, true, kCaptures>)},
      {"FmsiChecker", 0, "Checks that no frame frequency exceeds 10 GHz.",
       fast_def(kFrameFreqs, &check_in_place<&ck::check_frame_freqs, true, kFrameFreqs>)},
      {"IRNumberChecker", 0, "Checks the number of instructions against max_ir_number.",
       fast_def(kIRNumber, &check_in_place<&ck::check_ir_number, true, kIRNumber>)},
      {"EmptyWtgChecker", 0,
       "Checks that, once waveform-memory play is in use, every trigger wait is followed by such a play.",
       fast_def(kEmptyWtg, &check_in_place<&ck::check_empty_wtg, true, kEmptyWtg>)},
  };
  return table;
}
constexpr int kRows = 11;

}  // namespace

void bind_classes(py::module_ &m) {
  const std::string modname = py::str(m.attr("__name__"));
  std::vector<py::object> made;
  for (int i = 0; i < kRows; ++i) {
    ClassRow &r = rows()[i];
    py::tuple bases = r.base < 0 ? py::tuple() : py::make_tuple(made[static_cast<std::size_t>(r.base)]);
    py::object cls = rt::make_class(modname.c_str(), r.name, bases, r.doc);
    if (i == 0) {
      cls.attr("warnings_instruction") = py::list();
      cls.attr("error_instruction") = py::list();
      cls.attr("IR_list") = py::list();
    }
    if (std::string_view(r.name) == "IRNumberChecker") cls.attr("max_ir_number") = 20480;
    // The waveform-memory flag starts false: a class attribute, which check_ir
    // sets true on the checker object (no C++ __init__: inspect on newer
    // interpreters cannot bind a method-descriptor __init__ to the class).
    if (std::string_view(r.name) == "EmptyWtgChecker") cls.attr("enable") = false;
    rt::add_method(cls, &r.check_ir);
    m.attr(r.name) = cls;
    made.push_back(cls);
  }
}

}  // namespace velmora::bind::checkers
