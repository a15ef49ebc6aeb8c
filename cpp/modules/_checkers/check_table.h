// The checks of the checker classes, one row each, made from the checker
// records (core/checkers/checker_classes.def): the core engine a check runs, whether it looks into the groups, and what list its check_ir
// gives back. check_ir (over a snapshot of the list it is given) and the pass
// runner's _check_program (over the program of a run) run a row through two
// hosts, so each check has one engine.
#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "core/checkers/checks.h"

namespace velmora::bind::checkers {

namespace ck = velmora::checkers;

// The list a check gives back beside its entries.
enum class Gives {
  same,     // the list it was given
  copy,     // a shallow copy of it
  kept,     // the top-level items that are no envelope definitions
};

struct CheckRow {
  const char *name;  // the checker class
  // The check; `kept` gets the kept top-level positions of a Gives::kept check.
  void (*run)(ck::Host &host, const ck::Program &prog, std::vector<std::size_t> &kept);
  bool groups;
  Gives gives;
};

// The rows, one per checker record with a check, in record order
// (core/checkers/checker_classes.def).
enum CheckRowId : int {
#define VELMORA_CHECKER(name, ...) kCheck##name,
#include "core/checkers/checker_classes.def"
  kCheckRows
};
const CheckRow &check_row(int row);

// The row of a checker object whose check_ir is the module's own: its class
// is the row's class itself (no subclass) and it finds that class's own
// check_ir (nothing patched on the class or the object); -1 otherwise.
// Runs no Python code.
int own_check(PyObject *checker);

}  // namespace velmora::bind::checkers
