// The program a run carries, between its stages (see program_stages.h).
#include "program_stages.h"

#include <unordered_set>

#include "runtime/ir/pass_program.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::_stagerun {

// Moves a run from its program to plain objects, wholly or for single groups, and counts the
// filler made on the way. Each function starts from rt::program_of, whose null result marks a
// plain list; the others then do nothing or return 0.
bool is_program(py::handle working) { return rt::program_of(working.ptr()) != nullptr; }

void hand_on(py::object &working) {
  rt::PassProgram *p = rt::program_of(working.ptr());
  if (!p) return;
  p->give_subs();
  // Built before `working` is replaced, because `p` belongs to the program that `working` may be
  // the last to hold.
  py::list list = p->objects(p->items);
  working = std::move(list);
}

void give_named_groups(py::handle program, const py::list &findings) {
  rt::PassProgram *p = rt::program_of(program.ptr());
  if (!p || PyList_GET_SIZE(findings.ptr()) == 0) return;
  // The objects the findings hold (an entry is a list or tuple of them), read
  // without running Python code.
  std::unordered_set<PyObject *> named;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(findings.ptr()); ++i) {
    PyObject *entry = PyList_GET_ITEM(findings.ptr(), i);
    // Matching is by identity, and the entry itself is added too, in case a finding is a bare
    // object.
    named.insert(entry);
    if (PyList_CheckExact(entry) || PyTuple_CheckExact(entry))
      for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(entry); ++j) named.insert(PySequence_Fast_GET_ITEM(entry, j));
  }
  for (std::size_t r = 0; r < p->handles(); ++r) {
    const auto ref = static_cast<rt::PassProgram::Ref>(r);
    if (p->kept_sub(ref) && named.count(p->existing(ref))) p->give_sub(ref);
  }
}

std::size_t made_fillers(py::handle program) {
  const rt::PassProgram *p = rt::program_of(program.ptr());
  if (!p) return 0;
  std::size_t made = 0;
  for (std::size_t r = 0; r < p->handles(); ++r) {
    const stagerun::Filler *f = p->filler(static_cast<rt::PassProgram::Ref>(r));
    // `made` stays kNone until a record gets its object, so five fillers with two made count as 2.
    if (f && f->made != rt::PassProgram::kNone) ++made;
  }
  return made;
}

}  // namespace velmora::bind::_stagerun
