// Test hooks of the assembler engine: switches its direct packer of the
// common statements off and on, so that the tests can compare it with the
// general path on the same program text.
#include <pybind11/pybind11.h>

#include "core/assembler/direct_pack.h"
#include "core/assembler/tables.h"

namespace velmora::bind::testhooks {

namespace py = pybind11;

void bind_assembler_packing(py::module_ &m) {
  m.def("set_direct_packing", &asmb::set_direct_packing, py::arg("on"),
        "Switch the assembler's direct packer of common statements on or off (for the whole process).");
  m.def(
      "direct_mnemonics",
      [] {
        py::list out;
        const auto &all = asmb::rows();
        for (std::size_t i = 0; i < all.size(); ++i)
          if (asmb::direct_planned(i)) out.append(py::str(all[i].key));
        return out;
      },
      "Mnemonics whose statements the assembler's direct packer can make.");
  m.def("direct_packing", &asmb::direct_packing, "True while the assembler's direct packer is on.");
}

}  // namespace velmora::bind::testhooks
