// velmora.orvix._translate: the unfolding for translation and the two
// translators, which make the program text and its data table.
#include <pybind11/pybind11.h>

#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"

namespace py = pybind11;

PYBIND11_MODULE(_translate, m) {
  using namespace velmora::bind::translate;
  m.doc() = "Translators of the pass pipeline: the flat program, its text with hardware indices, and its data table.";
  velmora::rt::import_ir();
  // The results are dropped: importing here makes a missing module fail when this one is loaded,
  // not in the middle of a translation.
  py::module_::import("numpy");
  py::module_::import("copy");
  py::module_ ir = py::module_::import("velmora.orvix._ir");
  // Copies references to the same class objects, so type checks agree across both modules.
  for (const char *name : {"FakeIR", "FixIR", "IRArbWaveform", "IRDelay", "IRDemodule", "IREnvelope", "IRFreqlist",
                           "IRNop", "IRPlayImm", "IRTimingPlaceholder", "IRTriggerConfigure", "IRWait", "IRWaveform",
                           "OverlapIR", "PreIR", "UnfixIR"})
    m.attr(name) = ir.attr(name);
  // Builds the name table now, so a failure shows up at import.
  keys();
  bind_unfold(m);
  bind_translators(m);
  bind_program_route(m);
  py::list all;
  all.append("NormalTranslator");
  all.append("PlayDDRTranslator");
  m.attr("__all__") = all;
}
