// The checker classes: plain Python classes (made with type()) whose
// check_ir methods run the C++ engines. A subclass overrides check_ir or the
// attributes a check reads (max_ir_number, enable) like any Python class.
#include <pybind11/pybind11.h>

#include <string_view>

#include "core/checkers/checks.h"
#include "modules/_checkers/call.h"
#include "modules/_checkers/check_table.h"
#include "modules/_checkers/host.h"
#include "modules/_checkers/ir_access.h"
#include "modules/_checkers/imports.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::checkers {

namespace {

using Check = void (*)(ck::Host &, const ck::Program &);

template <Check check>
void run_check(ck::Host &host, const ck::Program &prog, std::vector<std::size_t> &) {
  check(host, prog);
}

void run_envelopes(ck::Host &host, const ck::Program &prog, std::vector<std::size_t> &kept) {
  ck::check_envelopes(host, prog, kept);
}

// In the order of the class rows below that have a check.
const CheckRow kChecks[kCheckRows] = {
    {"OverlapChecker", &run_check<&ck::check_overlap>, true, Gives::copy},
    {"EnvelopeChecker", &run_envelopes, false, Gives::kept},
    {"TwoCapiChecker", &run_check<&ck::check_two_captures>, true, Gives::same},
    {"PlyChecker", &run_check<&ck::check_plays>, true, Gives::same},
    {"DrstChecker", &run_check<&ck::check_drst>, true, Gives::same},
    {"CapiChecker", &run_check<&ck::check_captures>, true, Gives::same},
    {"FmsiChecker", &run_check<&ck::check_frame_freqs>, true, Gives::same},
    {"IRNumberChecker", &run_check<&ck::check_ir_number>, true, Gives::same},
    {"EmptyWtgChecker", &run_check<&ck::check_empty_wtg>, true, Gives::same},
};

// Each row's class and its own check_ir, kept when the classes are made.
PyObject *own_class[kCheckRows] = {};
PyObject *own_check_ir[kCheckRows] = {};

const rt::Signature kCopyOfIRList{"check_ir", "$self, IR_list", "Return a shallow copy of IR_list."};
const rt::Signature kCopy{"check_ir", "$self, ir_list", "Return a shallow copy of ir_list."};
const rt::Signature kSigs[kCheckRows] = {
    {"check_ir", "$self, ir_list",
     "Return (a shallow copy of ir_list, entries) for instructions that do not fit in a window."},
    {"check_ir", "$self, ir_list", "Return (ir_list without its envelope definitions, entries)."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for captures right after a capture."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for plays above full scale or too short."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for misplaced frame resets."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for captures of a width off the 16 ns grid."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for frames above 10 GHz."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) with one entry when the program is too long."},
    {"check_ir", "$self, ir_list", "Return (ir_list, entries) for trigger waits without a waveform-memory play."},
};

// check_ir of the checker of row `row`: the check over a snapshot of the list.
template <int row>
py::object checker_check_ir(py::handle self, py::handle ir_list) {
  return engine_errors([&] {
    const CheckRow &r = kChecks[row];
    Snapshot snap;
    take(snap, ir_list, r.groups);
    py::object given = r.gives == Gives::copy ? snap.lists[0].to_list() : py::reinterpret_borrow<py::object>(ir_list);
    py::list entries;
    CheckersHost host(snap, entries.ptr(), self.ptr());
    std::vector<std::size_t> kept;
    r.run(host, snap.prog, kept);
    if (r.gives == Gives::kept) {
      given = steal(PyList_New(static_cast<Py_ssize_t>(kept.size())));
      const Refs &top = snap.lists[0];
      for (std::size_t i = 0; i < kept.size(); ++i) {
        PyObject *x = top[kept[i]];
        Py_INCREF(x);
        PyList_SET_ITEM(given.ptr(), static_cast<Py_ssize_t>(i), x);
      }
    }
    return py::object(py::make_tuple(given, entries));
  });
}

// BaseChecker and SequenceChecker: a shallow copy of the list, no pair.
py::object copy_check_ir(py::handle, py::handle ir_list) { return steal(PySequence_List(ir_list.ptr())); }

struct ClassRow {
  const char *name;
  int base;  // row index of the base class, -1 for object
  const char *doc;
  PyMethodDef check_ir;
  int check;  // its row of kChecks, -1 for none
};

template <int row>
PyMethodDef check_def() {
  return rt::method_def<checker_check_ir<row>, kSigs[row]>();
}

ClassRow *rows() {
  static ClassRow table[] = {
      {"BaseChecker", -1, "Base of the IR checkers; its check_ir returns a shallow copy of the list.",
       rt::method_def<copy_check_ir, kCopyOfIRList>(), -1},
      {"OverlapChecker", 0, "Checks that the instructions after each fixed-time instruction fit in its wait.",
       check_def<0>(), 0},
      {"EnvelopeChecker", 0, "Checks envelope peaks and total length, and takes the envelope definitions out.",
       check_def<1>(), 1},
      {"TwoCapiChecker", 0, "Checks that no capture directly follows another capture.", check_def<2>(), 2},
      {"SequenceChecker", 0, "A checker that checks nothing and returns a shallow copy of the list.",
       rt::method_def<copy_check_ir, kCopy>(), -1},
      {"PlyChecker", 0, "Checks the amplitude and length of every immediate play.", check_def<3>(), 3},
      {"DrstChecker", 0, "Checks that every frame reset comes right after a wait or a trigger wait.",
       check_def<4>(), 4},
      {"CapiChecker", 0, "Checks that every capture's acquisition width is a whole multiple of 16 ns.",
       check_def<5>(), 5},
      {"FmsiChecker", 0, "Checks that no frame frequency exceeds 10 GHz.", check_def<6>(), 6},
      {"IRNumberChecker", 0, "Checks the number of instructions against max_ir_number.", check_def<7>(), 7},
      {"EmptyWtgChecker", 0,
       "Checks that, once waveform-memory play is in use, every trigger wait is followed by such a play.",
       check_def<8>(), 8},
  };
  return table;
}
constexpr int kRows = 11;

}  // namespace

const CheckRow &check_row(int row) { return kChecks[row]; }

int own_check(PyObject *checker) {
  static PyObject *const name = rt::key("check_ir");
  for (int row = 0; row < kCheckRows; ++row)
    if (own_class[row] && reinterpret_cast<PyObject *>(Py_TYPE(checker)) == own_class[row])
      return rt::finds_own(checker, name, own_check_ir[row]) ? row : -1;
  return -1;
}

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
    if (r.check >= 0) {
      // Both kept for the life of the process, compared by identity.
      own_class[r.check] = py::object(cls).release().ptr();
      own_check_ir[r.check] = rt::kept_member(cls.ptr(), rt::key("check_ir"));
    }
    m.attr(r.name) = cls;
    made.push_back(cls);
  }
}

}  // namespace velmora::bind::checkers
