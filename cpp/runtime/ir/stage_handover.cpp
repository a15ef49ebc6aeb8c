// The hand-over between the stages of a pass run (see stage_handover.h).
#include "runtime/ir/stage_handover.h"

#include <memory>
#include <string>

#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace {

// Where each stage's module and entry are, in Stage order.
struct StagePlace {
  const char *module;
  const char *entry;
  const char *who;  // the entry as errors name it
};
// Indexed by the integer value of Stage, and run_stage also reads the rows by fixed index 0 to 3,
// so a reordered row would send a stage to another stage's module.
constexpr StagePlace kStagePlaces[kStageCount] = {
    {"velmora.orvix._rules", "_order_program", "velmora.orvix._rules._order_program()"},
    {"velmora.orvix._checkers", "_check_program", "velmora.orvix._checkers._check_program()"},
    {"velmora.orvix._optimizations", "_optimize_program", "velmora.orvix._optimizations._optimize_program()"},
    {"velmora.orvix._translate", "_translate_program", "velmora.orvix._translate._translate_program()"}};

// Per stage: the module's own entry and stage function (kept for the life of
// the process).
struct StageSlot {
  // Owned reference that run_stage compares by identity; null until register_stage has run, so an
  // entry found on a module cannot match an unregistered slot.
  PyObject *entry = nullptr;
  StageRun run = nullptr;
};
StageSlot g_stage_slots[kStageCount];

StageSlot &slot(Stage s) { return g_stage_slots[static_cast<std::size_t>(s)]; }
const StagePlace &place(Stage s) { return kStagePlaces[static_cast<std::size_t>(s)]; }

// The count an entry answered: an int from 0 to `most`.
std::size_t count_of(PyObject *v, std::size_t most, const char *who) {
  if (!PyLong_Check(v)) raise(PyExc_TypeError, std::string(who) + " gave no count of passes run");
  const Py_ssize_t n = PyLong_AsSsize_t(v);
  // -1 may be a real value or a failed conversion (an int too large for Py_ssize_t); only the
  // second leaves an error set, and a real -1 goes on to the range test.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  // The sign is tested first, so the cast sees no negative number. With three passes given, 0 to 3
  // are accepted and 4 raises ValueError.
  if (n < 0 || static_cast<std::size_t>(n) > most)
    raise(PyExc_ValueError, std::string(who) + " gave a count of passes run out of range");
  return static_cast<std::size_t>(n);
}

// ---- an entry that is not the module's own: called with its arguments ------

// The rules' keyword callable handed to an entry called through the
// interpreter: it holds its own copy of the runner's function.
struct KeywordsCapsule {
  static void drop(PyObject *capsule) {
    delete static_cast<std::function<py::object()> *>(PyCapsule_GetPointer(capsule, nullptr));
  }
  static PyObject *call(PyObject *self, PyObject *) {
    // No C++ exception may cross the interpreter's C frames. error_already_set is caught first
    // because it is a std::exception too, and the second handler would turn its Python type into
    // RuntimeError.
    try {
      auto *fn = static_cast<std::function<py::object()> *>(PyCapsule_GetPointer(self, nullptr));
      if (!fn) return nullptr;
      return (*fn)().release().ptr();
    } catch (py::error_already_set &e) {
      e.restore();
      return nullptr;
    } catch (const std::exception &e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return nullptr;
    }
  }
};
PyMethodDef kKeywords = {"keywords", KeywordsCapsule::call, METH_NOARGS,
                         "keywords()\n--\n\nThe keyword set of the next rule call."};

py::object keywords_callable(const std::function<py::object()> &fn) {
  // The unique_ptr owns the copy until the capsule exists, so a throw before that frees it; after
  // release() the capsule's destructor is its one owner.
  auto held = std::make_unique<std::function<py::object()>>(fn);
  py::object capsule = steal(PyCapsule_New(held.get(), nullptr, KeywordsCapsule::drop));
  held.release();
  // The function object holds the capsule as its self, so the copy stays valid for as long as the
  // callee keeps the callable, even past this call.
  return steal(PyCFunction_New(&kKeywords, capsule.ptr()));
}

void read_rules(PyObject *answer, Handover &h, const char *who) {
  if (!PyTuple_CheckExact(answer) || PyTuple_GET_SIZE(answer) != 4)
    raise(PyExc_TypeError, std::string(who) + " gave no (count, list, enabled, keywords) result");
  const Py_ssize_t done = PyLong_AsSsize_t(PyTuple_GET_ITEM(answer, 0));
  // A negative count may come from a failed conversion, whose error is then already set and is
  // passed on instead of the range error.
  if (done < 0 || static_cast<std::size_t>(done) > static_cast<std::size_t>(PyTuple_GET_SIZE(h.passes.ptr()))) {
    if (!PyErr_Occurred()) raise(PyExc_ValueError, std::string(who) + " ran more rules than given");
    throw py::error_already_set();
  }
  const int enabled = PyObject_IsTrue(PyTuple_GET_ITEM(answer, 2));
  if (enabled < 0) throw py::error_already_set();
  // The checks and conversions that can raise come before this first write to h, so a malformed
  // answer leaves took false and the working list as it was.
  h.took = true;
  h.done = static_cast<std::size_t>(done);
  h.working = borrow(PyTuple_GET_ITEM(answer, 1));
  h.enabled = enabled == 1;
  PyObject *next = PyTuple_GET_ITEM(answer, 3);
  if (next != Py_None) h.read_keywords = borrow(next);
}

void read_checkers(PyObject *answer, Handover &h, const char *who) {
  if (!PyTuple_CheckExact(answer) || PyTuple_GET_SIZE(answer) != 2 || !PyList_CheckExact(PyTuple_GET_ITEM(answer, 1)))
    raise(PyExc_TypeError, std::string(who) + " gave no (count, findings) result");
  h.done = count_of(PyTuple_GET_ITEM(answer, 0), static_cast<std::size_t>(PyTuple_GET_SIZE(h.passes.ptr())), who);
  h.took = true;
  // The tuple is a snapshot with a fixed length: were the answered list h.findings itself,
  // appending to it while walking it would never end.
  py::object found = steal(PySequence_Tuple(PyTuple_GET_ITEM(answer, 1)));
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(found.ptr()); ++i)
    check(PyList_Append(h.findings.ptr(), PyTuple_GET_ITEM(found.ptr(), i)) == 0);
}

void call_foreign(Stage s, PyObject *entry, Handover &h) {
  const char *who = place(s).who;
  py::object answer;
  switch (s) {
    case Stage::rules: {
      py::object keywords = keywords_callable(h.next_keywords);
      answer = steal(PyObject_CallFunctionObjArgs(entry, h.passes.ptr(), h.working.ptr(), keywords.ptr(), nullptr));
      break;
    }
    case Stage::checkers:
    case Stage::optimizers:
      answer = steal(PyObject_CallFunctionObjArgs(entry, h.passes.ptr(), h.working.ptr(), nullptr));
      break;
    case Stage::translator:
      // The translator's entry takes its one pass object bare, not in a tuple; the unchecked item
      // read needs h.passes to be non-empty.
      answer = steal(PyObject_CallFunctionObjArgs(entry, PyTuple_GET_ITEM(h.passes.ptr(), 0), h.working.ptr(),
                                                  h.keywords.ptr(), nullptr));
      break;
  }
  if (answer.is_none()) return;
  switch (s) {
    case Stage::rules: return read_rules(answer.ptr(), h, who);
    case Stage::checkers: return read_checkers(answer.ptr(), h, who);
    case Stage::optimizers:
      h.done = count_of(answer.ptr(), static_cast<std::size_t>(PyTuple_GET_SIZE(h.passes.ptr())), who);
      h.took = true;
      return;
    case Stage::translator:
      h.result = std::move(answer);
      h.took = true;
      return;
  }
}

}  // namespace

py::object imported(PyObject *name) {
  PyObject *m = PyImport_GetModule(name);
  // A None in sys.modules blocks the import: it is dropped here and PyImport_Import then raises as
  // an import statement would. Null without an error only means not loaded yet.
  if (m && m != Py_None) return steal(m);
  Py_XDECREF(m);
  if (PyErr_Occurred()) throw py::error_already_set();
  return steal(PyImport_Import(name));
}

const char *stage_name(Stage s) {
  switch (s) {
    case Stage::rules: return "rules";
    case Stage::checkers: return "checkers";
    case Stage::optimizers: return "optimizers";
    case Stage::translator: return "translator";
  }
  return "";
}

void register_stage(Stage s, py::handle entry, StageRun run) {
  StageSlot &r = slot(s);
  // The slot takes its own reference, and the old entry is dropped only after the new one is in
  // place, so registering again is allowed.
  Py_XSETREF(r.entry, py::reinterpret_borrow<py::object>(entry).release().ptr());
  r.run = run;
}

void run_stage(Stage s, Handover &h) {
  StageSlot &r = slot(s);
  static PyObject *const modules[kStageCount] = {key(kStagePlaces[0].module), key(kStagePlaces[1].module),
                                                 key(kStagePlaces[2].module), key(kStagePlaces[3].module)};
  static PyObject *const names[kStageCount] = {key(kStagePlaces[0].entry), key(kStagePlaces[1].entry),
                                               key(kStagePlaces[2].entry), key(kStagePlaces[3].entry)};
  py::object module = imported(modules[static_cast<std::size_t>(s)]);
  // The rules' module always has its entry (its absence is the interpreter's
  // AttributeError); a later stage's module without one cannot take the program.
  py::object entry = s == Stage::rules ? attr(module, names[0]) : optional_attr(module, names[static_cast<std::size_t>(s)]);
  if (!entry) return;
  // Identity decides: an attribute replaced on the module no longer matches and goes through the
  // interpreter. Only that path checks the form and range of the answer; the registered function
  // writes straight into h.
  if (entry.ptr() == r.entry && r.run) return r.run(h);
  call_foreign(s, entry.ptr(), h);
}

py::object stage_answer(Stage s, const Handover &h) {
  if (!h.took) return py::none();
  switch (s) {
    case Stage::rules:
      return py::make_tuple(py::int_(h.done), h.working, py::bool_(h.enabled),
                            h.read_keywords ? h.read_keywords : py::none());
    case Stage::checkers: return py::make_tuple(py::int_(h.done), h.findings);
    // A count of 0 becomes None, which call_foreign reads as not taken; either way done is 0 and
    // all the optimisers are left to run on their objects.
    case Stage::optimizers: return h.done == 0 ? py::none() : py::object(py::int_(h.done));
    case Stage::translator: return h.result ? h.result : py::none();
  }
  return py::none();
}

}  // namespace velmora::rt
