// The checker classes: plain Python classes (made with type()) whose
// check_ir methods run the C++ engines. A subclass overrides check_ir or the
// attributes a check reads (max_ir_number, enable) like any Python class.
#include <pybind11/pybind11.h>

#include "core/checkers/checks.h"
#include "modules/_checkers/call.h"
#include "modules/_checkers/host.h"
#include "modules/_checkers/ir_access.h"
#include "modules/_checkers/imports.h"
#include "runtime/pyclass.h"

namespace velmora::bind::checkers {

namespace {

using Check = void (*)(ck::Host &, const ck::Program &);

// check_ir of a checker that returns the list it was given and its entries.
template <Check check, bool groups>
PyObject *check_in_place(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&] {
    PyObject *a[1];
    bind_args("check_ir", args, nargs, kwnames, {"ir_list"}, 1, a);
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
    bind_args("check_ir", args, nargs, kwnames, {"ir_list"}, 1, a);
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
    bind_args("check_ir", args, nargs, kwnames, {"ir_list"}, 1, a);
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
    bind_args("check_ir", args, nargs, kwnames, {which == 0 ? "IR_list" : "ir_list"}, 1, a);
    return steal(PySequence_List(a[0]));
  });
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

struct ClassRow {
  const char *name;
  int base;  // row index of the base class, -1 for object
  const char *doc;
  PyMethodDef check_ir;
};

using rt::FastFn;
PyMethodDef check_def(FastFn f, const char *doc) { return {"check_ir", VELMORA_FN(f), kFast, doc}; }

ClassRow *rows() {
  static ClassRow table[] = {
      {"BaseChecker", -1, "Base of the IR checkers; its check_ir returns a shallow copy of the list.",
       check_def(&copy_check_ir<0>, "check_ir($self, IR_list)\n--\n\nReturn a shallow copy of IR_list.")},
      {"OverlapChecker", 0, "Checks that the instructions after each fixed-time instruction fit in its wait.",
       check_def(&overlap_check_ir,
             "check_ir($self, ir_list)\n--\n\nReturn (a shallow copy of ir_list, entries) for instructions that "
             "do not fit in a window.")},
      {"EnvelopeChecker", 0, "Checks envelope peaks and total length, and takes the envelope definitions out.",
       check_def(&envelope_check_ir,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list without its envelope definitions, entries).")},
      {"TwoCapiChecker", 0, "Checks that no capture directly follows another capture.",
       check_def(&check_in_place<&ck::check_two_captures, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for captures right after a capture.")},
      {"SequenceChecker", 0, "A checker that checks nothing and returns a shallow copy of the list.",
       check_def(&copy_check_ir<1>, "check_ir($self, ir_list)\n--\n\nReturn a shallow copy of ir_list.")},
      {"PlyChecker", 0, "Checks the amplitude and length of every immediate play.",
       check_def(&check_in_place<&ck::check_plays, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for plays above full scale or too short.")},
      {"DrstChecker", 0, "Checks that every frame reset comes right after a wait or a trigger wait.",
       check_def(&check_in_place<&ck::check_drst, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for misplaced frame resets.")},
      {"CapiChecker", 0, "Checks that every capture's acquisition width is a whole multiple of 16 ns.",
       check_def(&check_in_place<&ck::check_captures, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for captures of a width off the 16 ns "
             "grid.")},
      {"FmsiChecker", 0, "Checks that no frame frequency exceeds 10 GHz.",
       check_def(&check_in_place<&ck::check_frame_freqs, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for frames above 10 GHz.")},
      {"IRNumberChecker", 0, "Checks the number of instructions against max_ir_number.",
       check_def(&check_in_place<&ck::check_ir_number, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) with one entry when the program is too "
             "long.")},
      {"EmptyWtgChecker", 0,
       "Checks that, once waveform-memory play is in use, every trigger wait is followed by such a play.",
       check_def(&check_in_place<&ck::check_empty_wtg, true>,
             "check_ir($self, ir_list)\n--\n\nReturn (ir_list, entries) for trigger waits without a "
             "waveform-memory play.")},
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
