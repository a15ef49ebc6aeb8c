#include "modules/_checkers/filler_values.h"

#include <descrobject.h>

#include "core/ir/timing_play_formulas.h"
#include "core/rules/filler_timing.h"
#include "modules/_checkers/imports.h"
#include "runtime/ir/ir_class_guard.h"

namespace velmora::bind::checkers {

namespace {

constexpr int kFillerKinds = 6;  // rules::Make

// Whether each member, as the IR module made the class, is the C++ member
// bound on the class itself (by Member).
struct Kept {
  bool own[2] = {false, false};
};

Kept *kept() {
  static Kept table[kFillerKinds];
  return table;
}

PyObject *member_name(Member m) { return m == Member::wait_time ? imports().wait_time : imports().overhead; }

// The IR module's C++ members of the filler classes, as each class answers them.
std::int64_t fixed_value(Member m, rules::Make what) {
  using rules::Make;
  const bool wait = m == Member::wait_time;
  switch (what) {
    case Make::nop: return 1;                       // IRNop: 1 and 1
    case Make::stop: return 1;                      // IRStop: 1 and 1
    case Make::wait_ddr: return wait ? 3 : 1;       // IRWaitDDR: 3 and 1
    case Make::jump: return wait ? 5 : 1;           // IRJumpImmNormal: 5 and 1
    case Make::delay: return 2;                     // IRDelay's overhead (its wait_time is its width)
    case Make::head_wait: return 0;                 // IRWait's overhead (its wait_time is its width)
  }
  return 0;
}

// round(width / 4e-9) of a width in seconds, as the IR module's width_cycles
// computes it for a float width: in C++ within 64 bits, else the
// interpreter's round of the same quotient.
void width_cycles(double width, std::int64_t &plain, py::object &big) {
  if (ir::timing_play::seconds_to_cycles(width, plain)) return;
  py::object q = steal(PyFloat_FromDouble(width / ir::timing_play::kCycle));
  big = steal(PyObject_CallOneArg(imports().round, q.ptr()));
}

}  // namespace

void keep_filler_members() {
  for (int k = 0; k < kFillerKinds; ++k) {
    Kept &e = kept()[k];
    const rt::ClassGuard &g = rt::ir_class_guard(rules::made_kind(static_cast<rules::Make>(k)));  // made now, as the IR module made the class
    for (Member m : {Member::wait_time, Member::overhead}) {
      // Only a member the IR module bound on the class itself stands for the C++ member.
      PyObject *found = g.as_made(member_name(m));
      e.own[static_cast<int>(m)] =
          found && Py_IS_TYPE(found, &PyGetSetDescr_Type) && PyDescr_TYPE(found) == g.type();
    }
  }
}

bool filler_value(Member m, rules::Make what, std::int64_t cycles, std::int64_t &plain, py::object &big) {
  const int k = static_cast<int>(what);
  if (!kept()[k].own[static_cast<int>(m)] || !rt::ir_class_unchanged(rules::made_kind(what))) return false;
  if (m == Member::wait_time && what == rules::Make::delay) {
    width_cycles(rules::delay_width(cycles), plain, big);
  } else if (m == Member::wait_time && what == rules::Make::head_wait) {
    width_cycles(rules::kHeadWaitSeconds, plain, big);
  } else {
    plain = fixed_value(m, what);
  }
  return true;
}

}  // namespace velmora::bind::checkers
