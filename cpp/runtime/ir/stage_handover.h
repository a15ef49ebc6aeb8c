// The hand-over between the stages of a pass run: one Handover per stage
// call, filled by the pass runner with what the stage is given and by the
// stage's module with its answer. Each stage module binds one private entry
// (its Python face, for the tests and for callers that want the stage alone)
// and registers its one C++ stage function with it at load; the runner looks
// the entry up on the module object every run and calls the registered
// function directly when the entry is the module's own. An entry put there by
// anyone else is called through the interpreter with the entry's arguments,
// and its answer is read into the Handover (with the checks of its form).
// Modules reach each other only through the module object: this table lives
// in the runtime that every module links.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>

#include "runtime/py/export.h"

namespace velmora::rt {

namespace py = pybind11;

// The four stages of a run, in the order the runner takes them.
enum class Stage { rules, checkers, optimizers, translator };
constexpr std::size_t kStageCount = 4;
// "rules", "checkers", "optimizers", "translator".
VELMORA_RT_API const char *stage_name(Stage s);

struct Handover {
  // ---- given by the runner
  // The stage's pass objects, in order (the translator alone for its stage).
  py::tuple passes;
  // The rules: the working list; the later stages: the run's carrier
  // (program_object). The rules answer here what goes on: the carrier when
  // every rule ran on the program, else the list of objects.
  py::object working;
  // The rules: the keyword set of the next rule call (called once per rule).
  std::function<py::object()> next_keywords;
  // The translator: the keyword set translate_ir is called with.
  py::object keywords;

  // ---- answered by the stage
  // False: the stage cannot run on the program, and nothing was done.
  bool took = false;
  // The passes that ran there, from the first (the rest are for their objects).
  std::size_t done = 0;
  // The rules: whether a rule's `enable` was true.
  bool enabled = false;
  // The rules, when they stopped early: the keyword set already read for the
  // next rule's call (null: none).
  py::object read_keywords;
  // The checkers: their entries are appended here (the runner's list).
  py::list findings;
  // The translator: what translate_ir returns.
  py::object result;
};

// A stage module's one stage function.
using StageRun = void (*)(Handover &);

// Called by a stage module at load: `entry` (the module's private entry
// object, kept) runs `run`.
VELMORA_RT_API void register_stage(Stage s, py::handle entry, StageRun run);

// The stage of a run: the entry looked up on the stage's module now (none:
// a later stage cannot, h.took stays false; the rules' module must have
// one), called directly when it is the module's own, through the
// interpreter otherwise.
VELMORA_RT_API void run_stage(Stage s, Handover &h);

// The Python answer of a stage's entry made from its Handover: None when the
// stage did not take the program; else the rules' (count, working, enabled,
// keywords read or None), the checkers' (count, findings), the optimisers'
// count (None for 0), the translator's result.
VELMORA_RT_API py::object stage_answer(Stage s, const Handover &h);

// The module of that name as an import statement finds it now: the one in
// sys.modules (looked up there first), else imported.
VELMORA_RT_API py::object imported(PyObject *name);

}  // namespace velmora::rt
