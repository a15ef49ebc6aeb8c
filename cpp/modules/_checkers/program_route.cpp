// The checkers of a pass run over the program the run holds (the pass
// runner's _check_program, reached through the module object): when every
// checker object is of one of the module's nine checker classes itself and
// finds that class's own check_ir, each check runs its core engine over the
// program, as its check_ir would over the list, and the filler the rules
// added is made into objects only where an entry names it.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "modules/_checkers/check_table.h"
#include "modules/_checkers/program_host.h"
#include "runtime/ir/stage_handover.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::checkers {

namespace {

// One check over the program; its entries go to `errors`. The envelope check
// leaves the program's top level without the envelope definitions, as its
// check_ir gives the list on.
void run_on_program(rt::PassProgram &program, ProgramLists &lists, const CheckRow &row, PyObject *checker,
                    PyObject *errors) {
  lists.refresh(program, row.groups);
  ProgramHost host(program, lists, errors, checker);
  std::vector<std::size_t> kept;
  row.run(host, lists.prog, kept);
  if (row.gives == Gives::kept) {
    rt::PassProgram::List items;
    items.reserve(kept.size());
    for (std::size_t p : kept) items.push_back(lists.lists[0][p].handle);
    lists.keep_top(kept, items);
    program.items = std::move(items);
  }
}

// The checkers' stage of a pass run: h.passes the checker objects in order,
// h.working the run's carrier; the entries go to h.findings.
void check_stage(rt::Handover &h) {
  rt::PassProgram *program = rt::program_of(h.working.ptr());
  if (!program) return;
  // Held: the tuple cannot change, and its items live while it does.
  const py::tuple &objs = h.passes;
  const Py_ssize_t n = PyTuple_GET_SIZE(objs.ptr());
  std::vector<int> rows;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const int row = own_check(PyTuple_GET_ITEM(objs.ptr(), i));
    if (row < 0) return;
    rows.push_back(row);
  }
  h.took = true;
  ProgramLists lists;
  for (Py_ssize_t done = 0; done < n; ++done) {
    PyObject *checker = PyTuple_GET_ITEM(objs.ptr(), done);
    // User code run by an earlier check (a value's __float__, a property) may
    // have changed a checker's class: the runner calls the rest through check_ir.
    if (own_check(checker) != rows[static_cast<std::size_t>(done)]) break;
    run_on_program(*program, lists, check_row(rows[static_cast<std::size_t>(done)]), checker, h.findings.ptr());
    h.done = static_cast<std::size_t>(done) + 1;
  }
}

py::object check_program(py::handle checkers, py::handle carrier) {
  if (!PyTuple_Check(checkers.ptr()))
    rt::raise(PyExc_TypeError, std::string("_check_program() checkers must be a tuple, not ") +
                                   Py_TYPE(checkers.ptr())->tp_name);
  rt::Handover h;
  h.passes = py::reinterpret_borrow<py::tuple>(checkers);
  h.working = py::reinterpret_borrow<py::object>(carrier);
  check_stage(h);
  return rt::stage_answer(rt::Stage::checkers, h);
}

const rt::Signature kCheckProgram{
    "_check_program", "checkers, program, /",
    "Private, for the pass runner: run the checker objects over the program of a run when each is of this "
    "module's own checker classes itself and finds its class's own check_ir. Returns None, with nothing done, "
    "when they cannot or program is no pass program; else (checkers run, their entries)."};
PyMethodDef kCheckProgramDef = rt::function_def<check_program, kCheckProgram>();

}  // namespace

void bind_program_route(py::module_ &m) {
  rt::add_function(m, &kCheckProgramDef);
  rt::register_stage(rt::Stage::checkers, m.attr(kCheckProgramDef.ml_name), check_stage);
}

}  // namespace velmora::bind::checkers
