#include "modules/_checkers/filler_values.h"

#include <descrobject.h>

#include "core/ir/filler_table.h"
#include "modules/_checkers/imports.h"
#include "runtime/py/class_lookup.h"

namespace velmora::bind::checkers {

namespace {

struct Kept {
  PyTypeObject *type = nullptr;
  PyObject *member[2] = {nullptr, nullptr};  // by Member; null: never read from a record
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
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  for (const velmora::ir::FillerRecord &rec : velmora::ir::kFillers) {
    Kept &e = kept()[static_cast<std::size_t>(rec.what)];
    py::object cls = ir.attr(irview::kind_name(rec.kind).data());
    e.type = reinterpret_cast<PyTypeObject *>(cls.release().ptr());  // kept for the life of the process
    for (Member m : {Member::wait_time, Member::overhead}) {
      // Only a member the IR module bound on the class itself stands for the C++ member.
      PyObject *found = rt::class_finds(e.type, member_name(m));
      if (found && Py_IS_TYPE(found, &PyGetSetDescr_Type) && PyDescr_TYPE(found) == e.type)
        e.member[static_cast<int>(m)] = rt::kept_member(reinterpret_cast<PyObject *>(e.type), member_name(m));
    }
  }
}

bool filler_value(Member m, rules::Make what, std::int64_t cycles, std::int64_t &plain, py::object &big) {
  const Kept &e = kept()[static_cast<std::size_t>(what)];
  PyObject *own = e.member[static_cast<int>(m)];
  if (!own || rt::class_finds(e.type, member_name(m)) != own) return false;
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
