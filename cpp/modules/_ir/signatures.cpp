// What help() and inspect.signature show of the module's classes: the
// constructor's parameters (the first line of the class's internal
// docstring, "Name(params)\n--\n\n") and a one-line docstring for the
// classes bound without one.
#include <cstring>

#include "ir_module.h"

namespace velmora::ir {

namespace {

struct ClassText {
  const char *name;
  const char *params;  // the constructor's parameters, as inspect reads them
  const char *doc;     // null: the class keeps the docstring it was bound with
};

constexpr const char *kKw = "(**kwargs)";

const ClassText kClassTexts[] = {
    {"IRBase", kKw, nullptr},
    {"PreIR", kKw, nullptr},
    {"UnfixIR", kKw, nullptr},
    {"FixIR", kKw, nullptr},
    {"LoadDDRIR", kKw, nullptr},
    {"OverlapIR", kKw, nullptr},
    {"HalfPreIR", kKw, nullptr},
    {"FakeIR", kKw, nullptr},
    {"SimulationIR", kKw, nullptr},
    {"ReconstitutionIR", kKw, nullptr},
    {"JumpImmIR", kKw, nullptr},
    {"IRFrame", "(freq, phase, idx, **kwargs)", nullptr},
    {"IRArbWaveform", "(name, waveform, **kwargs)", nullptr},
    {"IREnvelope", "(envelope_i, envelope_q=None, amp=1, **kwargs)", nullptr},
    {"IRDemodule", "(wave)", nullptr},
    {"IRWaveform", "(wave)", nullptr},
    {"IRFreqlist", "(freq_list)", nullptr},
    {"IRNop", kKw, "No-operation: one cycle, text \"nop\"."},
    {"IRStop", kKw, "Stop of the program: text \"stop\"."},
    {"IRAdd", kKw, "Marker that the timing rule removes; its text is empty."},
    {"IRWaitDDR", kKw, "Wait for the waveform memory: text \"wnt\"."},
    {"IRWait", "(width, **kwargs)", "Wait of width seconds, timed by the ordering rules; its text is empty."},
    {"IRWaitPoints", "(points, **kwargs)", "Wait of a number of output samples; its text is empty."},
    {"IRDelay", "(width, **kwargs)", "Timed delay of width seconds: \"witi <cycles>\"."},
    {"IRWaitTrig", kKw, "Wait for a trigger, head of a group: \"wtg\"."},
    {"IRTriggerConfigure", "(offset, trigger_width, shots, period, ch, **kwargs)",
     "Set-up of the trigger generator: \"trgc ...\"."},
    {"IRTrigger", "(*args, **kwargs)", "Trigger output on the named channels: \"trg ...\"."},
    {"IRPlayImm", "(frame, envelope, amp, bias, freq, phase, **kwargs)", "Play of an envelope: \"plyi ...\"."},
    {"IRPlaycImm", "(frame, envelope, amp, bias, freq, phase, **kwargs)",
     "Play of a complex envelope: \"plyic ...\"."},
    {"IRLoadDDRImm", "(wave, **kwargs)", "Load of a waveform from waveform memory: \"lodiddr ...\"."},
    {"IRPlayDDRImm", "(wave, **kwargs)", "Play of a waveform from waveform memory: \"plyiddr ...\"."},
    {"IRCapture",
     "(freq_list, acq_width, delay_width, play_width, raw_data_store=True, iq_data_store=True, "
     "judge_data_store=True, double_fre_mode=False, **kwargs)",
     "Capture on the listed frequency channels: \"capi ...\"."},
    {"IRProt", "(freq_list, rotation, **kwargs)", "Rotation set-up of the judgement: \"prot ...\"."},
    {"IRPth", "(freq_list, threshold, **kwargs)", "Threshold set-up of the judgement: \"pth ...\"."},
    {"IRJumpImmNormal", "(target, **kwargs)", "Unconditional jump to the target's line: \"jali $<index>\"."},
    {"IRJumpImmTiming", "(target, **kwargs)", "Jump to the target, head of a group."},
    {"IRNativeLoop", "(count, target, loop_reg=0, **kwargs)",
     "Hardware loop back to the target on loop register 0 to 3: \"lopi ...\" (\"lopid\", \"lopit\", \"lopiq\")."},
    {"IRPlaceholder", kKw, "Jump label: no machine word, text \" \"."},
    {"IRTimingPlaceholder", kKw, "Branch label, head of a group: no machine word, text \" \"."},
    {"IRJumpConditional", "(register_idx, judge_result, feedback_chnl, jumpaddr=0, **kwargs)",
     "Branch on a judgement result: \"beqi ...\"."},
    {"IRJumpConditionalNeq", "(register_idx, judge_result, feedback_chnl, jumpaddr=0, **kwargs)",
     "Branch on a judgement result that differs: \"bnei ...\"."},
    {"IRJumpInside", kKw, "Jump over the else-branch: \"jail <index>\"."},
    {"IRMov", "(register_idx, value, **kwargs)", "Register set: \"movi ...\"."},
    {"IRNsw", "(register_idx, **kwargs)", "Store of the judgement result in a register: \"nsw ...\"."},
    {"IRNlw", "(feedback_rd_chnl, **kwargs)", "Load of a feedback channel into a register: \"nlw ...\"."},
    {"IRJmov", "(register_idx, **kwargs)", "Register move: \"jmov ...\"."},
    {"IRMov2Debug", "(register_idx, **kwargs)", "Copy of a register to the debug port."},
    {"IRLoadEvent", "(reg, **kwargs)", "Load of the pending events into a register: \"elw ...\"."},
    {"IRClearEvent", "(event_str, **kwargs)", "Clear of events: \"eclr ...\"."},
    {"IRJumpEvent", "(register_idx, event_str, target, jumpaddr=0, **kwargs)",
     "Branch to the target when a register shows an event: \"beqi ...\"."},
    {"IRStartCount", "(count_member, **kwargs)", "Start of the counters of the listed channels."},
    {"IRStopCount", "(count_member, **kwargs)", "Stop of the counters of the listed channels."},
    {"IRCtrd", "(reg_nember, channel='CH1', **kwargs)", "Read of a channel's counter into a register."},
    {"IRCtrdprotocol", "(register_idx, **kwargs)", "Read of the counter protocol into a register."},
    {"IRCrCheck", "(register_idx, **kwargs)", "Check of a counter register."},
    {"IRCtrd8ch", "(register_idx, **kwargs)", "Read of the eight channels' counters into a register."},
    {"IRFrameAdd", "(frames, frequency, phase, **kwargs)", "Frequency and phase step of frames: \"fmad ...\"."},
    {"IRFrameRst", kKw, "Reset of the frames: \"drst\"."},
};

}  // namespace

void add_class_texts(py::module_ &m) {
  for (const ClassText &c : kClassTexts) {
    py::object cls = m.attr(c.name);
    auto *t = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if (c.doc) cls.attr("__doc__") = c.doc;
    py::object doc = cls.attr("__doc__");
    std::string text = std::string(c.name) + c.params + "\n--\n\n";
    if (PyUnicode_Check(doc.ptr())) text += py::cast<std::string>(doc);
    // The internal docstring, read by type.__text_signature__; owned by the
    // type as the interpreter's own heap types own theirs.
#if PY_VERSION_HEX >= 0x030D0000
    char *buf = static_cast<char *>(PyMem_Malloc(text.size() + 1));
#else
    char *buf = static_cast<char *>(PyObject_Malloc(text.size() + 1));
#endif
    if (!buf) throw std::bad_alloc();
    std::memcpy(buf, text.c_str(), text.size() + 1);
    const char *old = t->tp_doc;
    t->tp_doc = buf;
#if PY_VERSION_HEX >= 0x030D0000
    PyMem_Free(const_cast<char *>(old));
#else
    PyObject_Free(const_cast<char *>(old));
#endif
    PyType_Modified(t);
  }
}

// The binding library's own cross-module hook (`_pybind11_conduit_v1_`) is
// not part of the classes: nothing outside this package's one build reaches
// them through it.
void drop_binding_internals(py::module_ &m) {
  static PyObject *const conduit = key("_pybind11_conduit_v1_");
  for (const ClassText &c : kClassTexts) {
    auto *t = reinterpret_cast<PyTypeObject *>(py::object(m.attr(c.name)).ptr());
    if (PyDict_GetItemWithError(t->tp_dict, conduit)) {
      if (PyDict_DelItem(t->tp_dict, conduit) < 0) throw py::error_already_set();
      PyType_Modified(t);
    } else if (PyErr_Occurred()) {
      throw py::error_already_set();
    }
  }
  auto *mixin = reinterpret_cast<PyTypeObject *>(py::object(m.attr("GenTagMixin")).ptr());
  if (PyDict_GetItemWithError(mixin->tp_dict, conduit)) {
    if (PyDict_DelItem(mixin->tp_dict, conduit) < 0) throw py::error_already_set();
    PyType_Modified(mixin);
  }
}

}  // namespace velmora::ir
