// Test hooks of the program a pass run carries between its passes: a
// program built from a description (objects, and filler records that name
// the items they take their line and target from), its objects as the run
// hands them on, and the filler table its records are read by.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "core/ir/filler_table.h"
#include "runtime/ir/pass_program.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

using rt::PassProgram;

// Turns a filler's name into its kind by looking it up in the filler table, so the names accepted
// here are the ones the table knows. A non-str raises TypeError and an unknown name ValueError;
// `what` is returned only after a successful lookup.
rules::Make make_of(PyObject *name) {
  if (!PyUnicode_Check(name)) rt::raise(PyExc_TypeError, "a filler's kind must be a str");
  const char *s = PyUnicode_AsUTF8(name);
  if (!s) throw py::error_already_set();
  const std::string_view v(s);
  rules::Make what{};
  if (!ir::filler_named(v, what)) rt::raise(PyExc_ValueError, "unknown filler kind " + std::string(v));
  return what;
}

// A position of the description given as an int (None: no item).
PassProgram::Ref position(PyObject *v, Py_ssize_t n) {
  // Any index from 0 to n - 1 passes, so a filler may name an item that comes after it in the
  // description.
  if (v == Py_None) return PassProgram::kNone;
  // With an exception type given, an int too large for Py_ssize_t raises OverflowError instead of
  // being clamped to the limit.
  const Py_ssize_t i = PyNumber_AsSsize_t(v, PyExc_OverflowError);
  // -1 is both the error mark and a legal result, so the error state decides. A real -1 goes on to
  // the range check and ends as IndexError.
  if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (i < 0 || i >= n) rt::raise(PyExc_IndexError, "a filler names no item of the description");
  return static_cast<PassProgram::Ref>(i);
}

py::object make_program(py::handle items) {
  // The tuple keeps the items alive and n fixed for the whole loop, which matters because reading
  // a position can run an object's own __index__.
  py::object snap = rt::snapshot(items.ptr());
  const Py_ssize_t n = PyTuple_GET_SIZE(snap.ptr());
  auto program = std::make_unique<PassProgram>();
  // Handle i is item i: every item is held or recorded in order.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *it = PyTuple_GET_ITEM(snap.ptr(), i);
    // A tuple is always read as a filler record and anything else is held as an object. For [x,
    // (kind, 0, 5, None)], x gets handle 0 and the filler handle 1, with line_of 0, cycles 5 and
    // link kNone.
    if (PyTuple_Check(it)) {
      if (PyTuple_GET_SIZE(it) != 4) rt::raise(PyExc_ValueError, "a filler is (kind, line_of, cycles, link)");
      stagerun::Filler f;
      f.what = make_of(PyTuple_GET_ITEM(it, 0));
      f.line_of = position(PyTuple_GET_ITEM(it, 1), n);
      const long long c = PyLong_AsLongLong(PyTuple_GET_ITEM(it, 2));
      if (c == -1 && PyErr_Occurred()) throw py::error_already_set();
      f.cycles = c;
      f.link = position(PyTuple_GET_ITEM(it, 3), n);
      program->add_filler(f);
    } else {
      program->hold(it);
    }
    // The handle is taken from the loop index, not from hold() or add_filler(). An item skipped
    // above would shift the later handles and make line_of and link point at the wrong items.
    program->items.push_back(static_cast<PassProgram::Ref>(i));
  }
  return rt::program_object(std::move(program));
}

// The reference points into the Python object, so it is good only while the caller keeps that
// object alive.
PassProgram &program_arg(py::handle o) {
  PassProgram *p = rt::program_of(o.ptr());
  if (!p) rt::raise(PyExc_TypeError, "not a pass program");
  return *p;
}

py::object program_objects(py::handle program) {
  PassProgram &p = program_arg(program);
  // Must come before objects(), so that the list is read from the program as give_subs() leaves
  // it.
  p.give_subs();
  return p.objects(p.items);
}

py::object program_made(py::handle program) {
  PassProgram &p = program_arg(program);
  py::list out;
  for (PassProgram::Ref r : p.items) {
    // filler() gives null for a handle that is no filler record, so False stands both for a held
    // object and for a filler not made yet.
    const stagerun::Filler *f = p.filler(r);
    out.append(py::bool_(f && f->made != PassProgram::kNone));
  }
  return out;
}

// The rows of the filler table, read for a delay of `cycles` cycles.
py::object filler_table(py::handle cycles_arg) {
  const std::int64_t cycles = cycles_arg.cast<std::int64_t>();
  py::list out;
  for (const ir::FillerRecord &r : ir::kFillers) {
    std::int64_t wait = 0;
    std::string text;
    // The two flags decide between a value and None: a wait of 0 cycles is reported as 0, not as
    // None.
    const bool waits = ir::filler_wait_time(r.what, cycles, wait);
    const bool writes = ir::filler_text(r.what, cycles, text);
    out.append(py::make_tuple(std::string(r.name), std::string(ir::kind_name(r.kind)), r.overhead,
                              waits ? py::object(py::int_(wait)) : py::object(py::none()),
                              writes ? py::object(py::str(text)) : py::object(py::none())));
  }
  return py::tuple(out);
}

const rt::Signature kMake{"make_program", "items",
                          "A pass program of the items: IR objects, and filler given as (kind, line_of, cycles, "
                          "link) with kind a filler's name in the filler table (filler_table()) and line_of/link "
                          "positions in items or None."};
const rt::Signature kFillerTable{
    "filler_table", "cycles",
    "The filler table, one (name, class name, overhead, wait_time, line) per filler, read for a delay of cycles "
    "cycles; None where the machine numbers cannot say."};
const rt::Signature kObjects{"program_objects", "program",
                             "The program's top-level list as objects, filler made as the run hands it on."};
const rt::Signature kMade{"program_made", "program",
                          "For every top-level item: whether it is a filler record whose object was made."};

// Python function objects keep a pointer to their PyMethodDef, so these live at namespace scope
// for as long as the process runs.
PyMethodDef kMakeDef = rt::function_def<make_program, kMake>();
PyMethodDef kObjectsDef = rt::function_def<program_objects, kObjects>();
PyMethodDef kMadeDef = rt::function_def<program_made, kMade>();
PyMethodDef kFillerTableDef = rt::function_def<filler_table, kFillerTable>();

}  // namespace

void bind_pass_program(py::module_ &m) {
  rt::add_function(m, &kMakeDef);
  rt::add_function(m, &kObjectsDef);
  rt::add_function(m, &kMadeDef);
  rt::add_function(m, &kFillerTableDef);
}

}  // namespace velmora::bind::testhooks
