// Test hooks of the assembler engine: switches its direct packer of the
// common statements off and on, so that the tests can compare it with the
// general path on the same program text.
#include <pybind11/pybind11.h>

#include "core/assembler/direct_pack.h"
#include "core/assembler/tables.h"
#include "runtime/py/arg_binder.h"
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

const rt::Signature kSetPacking{
    "set_direct_packing", "on",
    "Switch the assembler's direct packer of common statements on or off (for the whole process)."};
const rt::Signature kMnemonics{"direct_mnemonics", "",
                               "Mnemonics whose statements the assembler's direct packer can make."};
const rt::Signature kPacking{"direct_packing", "", "True while the assembler's direct packer is on."};

PyMethodDef kPackingDefs[] = {rt::function_def<set_packing, kSetPacking>(), rt::function_def<mnemonics, kMnemonics>(),
                       rt::function_def<packing, kPacking>(), {nullptr, nullptr, 0, nullptr}};

}  // namespace

void bind_assembler_packing(py::module_ &m) {
  for (PyMethodDef *d = kPackingDefs; d->ml_name; ++d) rt::add_function(m, d);
}

}  // namespace velmora::bind::testhooks
