// The later stages on the program a run carries (see program_stages.h).
#include "program_stages.h"

#include <string>
#include <unordered_set>

#include "runtime/ir/pass_program.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::_stagerun {

namespace {

using rt::raise;
using rt::steal;

// module.name, or a null object when the module has no such entry.
py::object entry(const char *module, const char *name) {
  py::object mod = steal(PyImport_ImportModule(module));
  return rt::optional_attr(mod, rt::key(name));
}

// The count an entry answered: an int from 0 to `most`.
std::size_t count_of(PyObject *v, std::size_t most, const char *who) {
  if (!PyLong_Check(v)) raise(PyExc_TypeError, std::string(who) + " gave no count of passes run");
  const Py_ssize_t n = PyLong_AsSsize_t(v);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (n < 0 || static_cast<std::size_t>(n) > most)
    raise(PyExc_ValueError, std::string(who) + " gave a count of passes run out of range");
  return static_cast<std::size_t>(n);
}

}  // namespace

bool is_program(py::handle working) { return rt::program_of(working.ptr()) != nullptr; }

void hand_on(py::object &working) {
  rt::PassProgram *p = rt::program_of(working.ptr());
  if (!p) return;
  p->give_subs();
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
    named.insert(entry);
    if (PyList_CheckExact(entry) || PyTuple_CheckExact(entry))
      for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(entry); ++j) named.insert(PySequence_Fast_GET_ITEM(entry, j));
  }
  for (std::size_t r = 0; r < p->handles(); ++r) {
    const auto ref = static_cast<rt::PassProgram::Ref>(r);
    if (p->kept_sub(ref) && named.count(p->existing(ref))) p->give_sub(ref);
  }
}

std::optional<std::size_t> checks_on_program(const py::tuple &checkers, py::handle program, py::list &errors) {
  static const char *const who = "velmora.orvix._checkers._check_program()";
  py::object fn = entry("velmora.orvix._checkers", "_check_program");
  if (!fn) return std::nullopt;
  py::object result = steal(PyObject_CallFunctionObjArgs(fn.ptr(), checkers.ptr(), program.ptr(), nullptr));
  if (result.is_none()) return std::nullopt;
  if (!PyTuple_CheckExact(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 2 ||
      !PyList_CheckExact(PyTuple_GET_ITEM(result.ptr(), 1)))
    raise(PyExc_TypeError, std::string(who) + " gave no (count, findings) result");
  const std::size_t done = count_of(PyTuple_GET_ITEM(result.ptr(), 0), checkers.size(), who);
  py::object found = steal(PySequence_Tuple(PyTuple_GET_ITEM(result.ptr(), 1)));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(found.ptr()); ++i)
    if (PyList_Append(errors.ptr(), PyTuple_GET_ITEM(found.ptr(), i)) < 0) throw py::error_already_set();
  return done;
}

std::optional<std::size_t> optimizers_on_program(const py::tuple &optimizers, py::handle program) {
  py::object fn = entry("velmora.orvix._optimizations", "_optimize_program");
  if (!fn) return std::nullopt;
  py::object result = steal(PyObject_CallFunctionObjArgs(fn.ptr(), optimizers.ptr(), program.ptr(), nullptr));
  if (result.is_none()) return std::nullopt;
  return count_of(result.ptr(), optimizers.size(), "velmora.orvix._optimizations._optimize_program()");
}

py::object translation_on_program(py::handle translator, py::handle program, const py::dict &keywords) {
  py::object fn = entry("velmora.orvix._translate", "_translate_program");
  if (!fn) return py::object();
  py::object result =
      steal(PyObject_CallFunctionObjArgs(fn.ptr(), translator.ptr(), program.ptr(), keywords.ptr(), nullptr));
  if (result.is_none()) return py::object();
  return result;
}

std::size_t made_fillers(py::handle program) {
  const rt::PassProgram *p = rt::program_of(program.ptr());
  if (!p) return 0;
  std::size_t made = 0;
  for (std::size_t r = 0; r < p->handles(); ++r) {
    const stagerun::Filler *f = p->filler(static_cast<rt::PassProgram::Ref>(r));
    if (f && f->made != rt::PassProgram::kNone) ++made;
  }
  return made;
}

}  // namespace velmora::bind::_stagerun
