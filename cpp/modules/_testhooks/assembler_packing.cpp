// Test hooks of the assembler engine: switches its direct packer of the
// common statements off and on, so that the tests can compare it with the
// general path on the same program text; the operand check of one line, so
// that the tests can hold it against the assembler's acceptance.
#include <pybind11/pybind11.h>

#include "core/assembler/direct_pack.h"
#include "core/assembler/operand_fit.h"
#include "core/assembler/tables.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

namespace {

void set_packing(py::handle on) { asmb::set_direct_packing(on.cast<bool>()); }
py::object mnemonics() {
  py::list out;
  const auto &all = asmb::rows();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (asmb::direct_planned(i)) out.append(py::str(all[i].key));
  return out;
}
bool packing() { return asmb::direct_packing(); }
// "fits", "unknown", (name, index, value, lo, hi) of the operand out of
// range, or (kind, name, index, value, lo, hi) of one the assembler cannot
// read ("number", "register", "event", "target") or of a missing one
// ("count": index the operands given, lo those taken).
py::object operand_fit(py::handle line) {
  if (!PyUnicode_Check(line.ptr())) rt::raise(PyExc_TypeError, "operand_fit() takes a str");
  Py_ssize_t size = 0;
  const char *s = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
  if (!s) throw py::error_already_set();
  asmb::OperandMisfit m;
  switch (asmb::operand_fit(std::string_view(s, static_cast<std::size_t>(size)), m)) {
    case asmb::Fit::fits:
      return py::str("fits");
    case asmb::Fit::unknown:
      return py::str("unknown");
    case asmb::Fit::misfit:
      break;
  }
  const char *kind = nullptr;
  switch (m.what) {
    case asmb::Misfit::range:
      return py::make_tuple(m.name, m.index, m.value, m.lo, m.hi);
    case asmb::Misfit::number: kind = "number"; break;
    case asmb::Misfit::register_name: kind = "register"; break;
    case asmb::Misfit::event: kind = "event"; break;
    case asmb::Misfit::target: kind = "target"; break;
    case asmb::Misfit::count: kind = "count"; break;
  }
  return py::make_tuple(kind, m.name, m.index, m.value, m.lo, m.hi);
}

const rt::Signature kSetPacking{
    "set_direct_packing", "on",
    "Switch the assembler's direct packer of common statements on or off (for the whole process)."};
const rt::Signature kMnemonics{"direct_mnemonics", "",
                               "Mnemonics whose statements the assembler's direct packer can make."};
const rt::Signature kPacking{"direct_packing", "", "True while the assembler's direct packer is on."};
const rt::Signature kOperandFit{
    "operand_fit", "line",
    "The operand check of one assembly line: 'fits', 'unknown', (name, index, value, lo, hi) of the operand out of "
    "range, or (kind, name, index, value, lo, hi) of one the assembler cannot read or of a missing one."};

PyMethodDef kPackingDefs[] = {rt::function_def<set_packing, kSetPacking>(), rt::function_def<mnemonics, kMnemonics>(),
                       rt::function_def<packing, kPacking>(), rt::function_def<operand_fit, kOperandFit>(),
                       {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_assembler_packing(py::module_ &m) {
  for (PyMethodDef *d = kPackingDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
