// The classes of the IR module, looked up by name once per extension module
// that reads IR objects through the interpreter's protocol, and membership
// tests on them that read the type's method resolution order (no Python
// code runs).
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::rt {

namespace py = pybind11;

struct IRClasses {
  // categories
  PyTypeObject *pre, *unfix, *fix, *overlap, *halfpre, *fake, *recon, *loadddr, *simulation, *jumpimm;
  // classes the passes tell apart
  PyTypeObject *nop, *delay, *wait, *wait_trig, *wait_ddr, *timing_label, *label, *envelope, *play, *playc,
      *play_ddr, *arb_waveform, *waveform, *freqlist, *demodule, *prot, *native_loop, *jump_normal;
  PyObject *assembly_error;
};

// Looks the classes up in velmora.orvix._ir (imports it). Call once while the
// module loads; the classes stay alive for the life of the process.
inline const IRClasses &ir_classes() {
  static const IRClasses *classes = [] {
    py::module_ ir = py::module_::import("velmora.orvix._ir");
    auto cls = [&](const char *name) {
      py::object c = ir.attr(name);
      if (!PyType_Check(c.ptr())) throw py::type_error(std::string("velmora.orvix._ir.") + name + " is not a class");
      return reinterpret_cast<PyTypeObject *>(c.release().ptr());  // kept for good
    };
    auto *c = new IRClasses;
    c->pre = cls("PreIR");
    c->unfix = cls("UnfixIR");
    c->fix = cls("FixIR");
    c->overlap = cls("OverlapIR");
    c->halfpre = cls("HalfPreIR");
    c->fake = cls("FakeIR");
    c->recon = cls("ReconstitutionIR");
    c->loadddr = cls("LoadDDRIR");
    c->simulation = cls("SimulationIR");
    c->jumpimm = cls("JumpImmIR");
    c->nop = cls("IRNop");
    c->delay = cls("IRDelay");
    c->wait = cls("IRWait");
    c->wait_trig = cls("IRWaitTrig");
    c->wait_ddr = cls("IRWaitDDR");
    c->timing_label = cls("IRTimingPlaceholder");
    c->label = cls("IRPlaceholder");
    c->envelope = cls("IREnvelope");
    c->play = cls("IRPlayImm");
    c->playc = cls("IRPlaycImm");
    c->play_ddr = cls("IRPlayDDRImm");
    c->arb_waveform = cls("IRArbWaveform");
    c->waveform = cls("IRWaveform");
    c->freqlist = cls("IRFreqlist");
    c->demodule = cls("IRDemodule");
    c->prot = cls("IRProt");
    c->native_loop = cls("IRNativeLoop");
    c->jump_normal = cls("IRJumpImmNormal");
    c->assembly_error = py::object(ir.attr("AssemblyError")).release().ptr();
    return c;
  }();
  return *classes;
}

// isinstance by the type's MRO (a metaclass's __instancecheck__ is not run).
inline bool is_a(PyObject *o, PyTypeObject *cls) { return PyType_IsSubtype(Py_TYPE(o), cls) != 0; }

}  // namespace velmora::rt
