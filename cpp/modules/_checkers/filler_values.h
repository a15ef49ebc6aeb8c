// What the object of a filler record of a pass program would answer for the
// timing members the checkers read, known from the record alone: the filler
// table (core/ir/filler_table.h) gives each filler's class and the members
// the IR module binds on it. A record is read so while its class still finds
// the member the IR module bound on it; after a change of the class only the
// object can answer.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "core/rules/program.h"

namespace velmora::bind::checkers {

namespace py = pybind11;

enum class Member { wait_time, overhead };

// Keeps each filler class's own members (once, when the module loads).
void keep_filler_members();

// The member of the object a record of `what` (a delay of `cycles` cycles)
// would be made into: true with the value in `plain`, or in `big` when it is
// an int beyond 64 bits; false when its class no longer finds its own member.
bool filler_value(Member m, rules::Make what, std::int64_t cycles, std::int64_t &plain, py::object &big);

}  // namespace velmora::bind::checkers
