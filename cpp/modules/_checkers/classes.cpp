// The checker classes: plain Python classes (made with type()) whose
// check_ir methods run the C++ engines. A subclass overrides check_ir or the
// attributes a check reads (max_ir_number, enable) like any Python class.
#include <pybind11/pybind11.h>

#include <string_view>

#include "core/checkers/checker_table.h"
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

// A row's check: its engine, given the kept positions when the check gives
// the kept items back.
template <auto Engine, Gives G>
void run_check(ck::Host &host, const ck::Program &prog, std::vector<std::size_t> &kept) {
  if constexpr (G == Gives::kept)
    Engine(host, prog, kept);
  else
    Engine(host, prog);
}

// In the order of the checker records that have a check.
const CheckRow kChecks[kCheckRows] = {
#define VELMORA_CHECKER(name, base, place, check, groups, gives, params, check_doc, doc) \
  {#name, &run_check<&ck::check, Gives::gives>, (groups) != 0, Gives::gives},
#include "core/checkers/checker_classes.def"
};

// Each row's class and its own check_ir, kept when the classes are made.
PyObject *own_class[kCheckRows] = {};
PyObject *own_check_ir[kCheckRows] = {};

// Each class's check_ir: its parameters and docstring.
#define VELMORA_CHECKER(name, base, place, check, groups, gives, params, check_doc, doc) \
  const rt::Signature kSig##name{"check_ir", params, check_doc};
#define VELMORA_COPY_CHECKER(name, base, place, params, check_doc, doc) \
  const rt::Signature kSig##name{"check_ir", params, check_doc};
#include "core/checkers/checker_classes.def"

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

// Each class's check_ir and its row of kChecks (-1 for none), in record order.
struct ClassRow {
  PyMethodDef check_ir;
  int check;
};

ClassRow *rows() {
  static ClassRow table[] = {
#define VELMORA_CHECKER(name, ...) {rt::method_def<checker_check_ir<kCheck##name>, kSig##name>(), kCheck##name},
#define VELMORA_COPY_CHECKER(name, ...) {rt::method_def<copy_check_ir, kSig##name>(), -1},
#include "core/checkers/checker_classes.def"
  };
  static_assert(std::size(table) == ck::kCheckerRecordCount);
  return table;
}
constexpr int kRows = static_cast<int>(ck::kCheckerRecordCount);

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
    const ck::CheckerRecord &record = ck::kCheckerRecords[i];
    const std::size_t b = records::base_of(ck::kCheckerRecords, static_cast<std::size_t>(i));
    py::tuple bases = b == records::kObjectBase ? py::tuple() : py::make_tuple(made[b]);
    py::object cls = rt::make_class(modname.c_str(), record.name.data(), bases, record.doc);
    if (i == 0) {
      cls.attr("warnings_instruction") = py::list();
      cls.attr("error_instruction") = py::list();
      cls.attr("IR_list") = py::list();
    }
    const std::string_view name = record.name;
    if (name == "IRNumberChecker") cls.attr("max_ir_number") = 20480;
    // The waveform-memory flag starts false: a class attribute, which check_ir
    // sets true on the checker object (no C++ __init__: inspect on newer
    // interpreters cannot bind a method-descriptor __init__ to the class).
    if (name == "EmptyWtgChecker") cls.attr("enable") = false;
    rt::add_method(cls, &r.check_ir);
    if (r.check >= 0) {
      // Both kept for the life of the process, compared by identity.
      own_class[r.check] = py::object(cls).release().ptr();
      own_check_ir[r.check] = rt::kept_member(cls.ptr(), rt::key("check_ir"));
    }
    m.attr(record.name.data()) = cls;
    made.push_back(cls);
  }
}

}  // namespace velmora::bind::checkers
