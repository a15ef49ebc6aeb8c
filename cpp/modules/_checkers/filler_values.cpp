#include "modules/_checkers/filler_values.h"

#include <descrobject.h>

#include "core/ir/filler_table.h"
#include "modules/_checkers/imports.h"
#include "runtime/ir/ir_class_guard.h"

namespace velmora::bind::checkers {

namespace {

// Whether each member, as the IR module made the class, is the C++ member
// bound on the class itself (by Member).
struct Kept {
  bool own[2] = {false, false};
};

Kept *kept() {
  static Kept table[ir::kFillerCount];
  return table;
}

PyObject *member_name(Member m) { return m == Member::wait_time ? imports().wait_time : imports().overhead; }

// round(width / 4e-9) of a width in seconds beyond 64 bits, as the IR
// module's width_cycles computes it for a float width: the interpreter's
// round of the quotient.
py::object big_width_cycles(double width) {
  py::object q = steal(PyFloat_FromDouble(width / ir::timing_play::kCycle));
  return steal(PyObject_CallOneArg(imports().round, q.ptr()));
}

}  // namespace

void keep_filler_members() {
  for (const velmora::ir::FillerRecord &rec : velmora::ir::kFillers) {
    Kept &e = kept()[static_cast<std::size_t>(rec.what)];
    const rt::ClassGuard &g = rt::ir_class_guard(rec.kind);  // made now, as the IR module made the class
    for (Member m : {Member::wait_time, Member::overhead}) {
      // Only a member the IR module bound on the class itself stands for the C++ member.
      PyObject *found = g.as_made(member_name(m));
      e.own[static_cast<int>(m)] =
          found && Py_IS_TYPE(found, &PyGetSetDescr_Type) && PyDescr_TYPE(found) == g.type();
    }
  }
}

bool filler_value(Member m, rules::Make what, std::int64_t cycles, std::int64_t &plain, py::object &big) {
  if (!kept()[static_cast<std::size_t>(what)].own[static_cast<int>(m)] || !rt::ir_class_unchanged(rules::made_kind(what)))
    return false;
  // The members as the filler table gives them.
  if (m == Member::overhead) {
    plain = velmora::ir::filler(what).overhead;
  } else if (!velmora::ir::filler_wait_time(what, cycles, plain)) {
    const double width = what == rules::Make::delay ? velmora::ir::delay_width(cycles) : velmora::ir::kHeadWaitSeconds;
    big = big_width_cycles(width);
  }
  return true;
}

}  // namespace velmora::bind::checkers
