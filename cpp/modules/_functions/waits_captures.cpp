// Wait, trigger, capture, judgement, feedback and counter functions: each
// converts its typed arguments and builds its one instruction (two for
// set_judge).
#include "convert.h"
#include "functions.h"

namespace velmora::bind::_functions {

namespace {

// The first of a star parameter's values (IndexError without one).
PyObject *first(PyObject *const *a, Py_ssize_t nargs) {
  // A star parameter may arrive empty, so a[0] must not be read before this check. The throw
  // carries the Python error just set out to rt::guarded, inside which the callers run this
  // helper.
  if (nargs < 1) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    throw py::error_already_set();
  }
  // The result is a borrowed reference that lives only as long as the caller's argument array, so
  // it must not be released or kept past the call.
  return a[0];
}

// The C body of one function.
#define VELMORA_BODY(name) PyObject *name(PyObject *, PyObject *const *a, Py_ssize_t nargs)

VELMORA_BODY(wait_for_trigger) {
  (void)a, (void)nargs;
  // release() hands the new instruction's reference to the caller. Returning ptr() alone would let
  // the temporary drop that reference on the way out, leaving a dangling pointer.
  return rt::guarded([&]() -> PyObject * { return make_ir("IRWaitTrig", {}).release().ptr(); });
}

// Builds the same IRWaitTrig as wait_for_trigger and differs only in the attribute set afterwards.
VELMORA_BODY(wait_for_trigger_with_source) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    // The conversion comes first, so a bad source raises before any instruction exists.
    py::object source = whole_number(a[0], {"wait_for_trigger_with_source", "the trigger source"}, "trig_source");
    py::object w = make_ir("IRWaitTrig", {});
    // The source is not a constructor argument here: IRWaitTrig is made with none, and the source
    // is written as an attribute on the finished object.
    rt::set_attr(w.ptr(), st().n.trig_source, source.ptr());
    return w.release().ptr();
  });
}

// The width is checked but not converted, so the instruction receives the caller's own object.
// This differs from capture, which turns its widths into floats up front.
VELMORA_BODY(wait) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    refuse_non_number(a[0], {"wait", "the width"});  // converted where the passes read it
    return make_ir("IRWait", {a[0]}).release().ptr();
  });
}

// Needs all four values in a, including freq_list when the kernel left it out, since a[3] is read
// without a look at nargs.
VELMORA_BODY(capture) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    // The arguments are converted in parameter order, so with several bad values the first one is
    // reported.
    py::object acq = number_float(a[0], {"capture", "the acquisition width"});
    py::object delay = number_float(a[1], {"capture", "the delay width"});
    py::object play = number_float(a[2], {"capture", "the play width"});
    py::object freqs = channel_list(a[3], "capture", false);
    // The channel list moves from last parameter to first constructor argument. The four flags are
    // raw, iq, judge and double in IRCapture's order, so they store 0 << 3 | 1 << 2 | 1 << 1 | 1 =
    // 7. Swapping two of them would silently change that number.
    return make_ir("IRCapture",
                   {freqs.ptr(), acq.ptr(), delay.ptr(), play.ptr(), Py_True, Py_True, Py_True, Py_False})
        .release()
        .ptr();
  });
}

// The assign hook of capture: reads its first further value, builds nothing.
VELMORA_BODY(assign_capture) {
  (void)a;
  return rt::guarded([&]() -> PyObject * {
    // The kernel and the node take the first two places, so the first further value is the third
    // argument. With nargs of 2 the star part is empty and IndexError is raised; with 3 or more
    // the hook returns None.
    if (nargs < 3) {
      PyErr_SetString(PyExc_IndexError, "tuple index out of range");
      throw py::error_already_set();
    }
    Py_RETURN_NONE;
  });
}

// The one function here that returns two instructions, as a tuple with IRProt first and IRPth
// second.
VELMORA_BODY(set_judge) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    py::object rotation = number_complex(a[0], {"set_judge", "the rotation"});
    py::object threshold = whole_number(a[1], {"set_judge", "the threshold"}, "threshold");
    // The channels are converted once and the same list object goes to both constructors, so
    // rotation and threshold are built for the same channels.
    py::object freqs = channel_list(a[2], "set_judge", true);
    py::object prot = make_ir("IRProt", {freqs.ptr(), rotation.ptr()});
    py::object pth = make_ir("IRPth", {freqs.ptr(), threshold.ptr()});
    // PyTuple_Pack takes its own references to both items. That is why prot and pth are passed
    // with ptr() and not release(), which would leak one reference each.
    return PyTuple_Pack(2, prot.ptr(), pth.ptr());
  });
}

// The register is passed on as it came, with no conversion or check at this point; whatever
// IRNsw's constructor raises is what the kernel's author sees.
VELMORA_BODY(send) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * { return make_ir("IRNsw", {a[0]}).release().ptr(); });
}

VELMORA_BODY(receive) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    // The local keeps the converted channel alive during the make_ir call, which is given only a
    // raw pointer.
    py::object channel = whole_number(a[0], {"receive", "the feedback channel"}, "feedback_rd_chnl");
    return make_ir("IRNlw", {channel.ptr()}).release().ptr();
  });
}

// Reads five values by position, so the caller must have filled in the defaults of the parameters
// left out.
VELMORA_BODY(init_trigger_conf) {
  (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    py::object offset = number_float(a[0], {"init_trigger_conf", "the offset"});
    py::object width = number_float(a[1], {"init_trigger_conf", "the trigger width"});
    py::object shots = whole_number(a[2], {"init_trigger_conf", "the shot count"}, "shots");
    py::object period = number_float(a[3], {"init_trigger_conf", "the period"});
    // Comes before the None case below, so that past this line a[4] is either a list or None.
    require_list_or_none(a[4], "ch");
    // a[4] belongs to the caller, so it is borrowed with a reference of its own; the None case
    // then replaces it with a newly made list.
    py::object ch = py::reinterpret_borrow<py::object>(a[4]);
    if (a[4] == Py_None) {
      // A new list is made on each call, so a change to one instruction's list cannot show up in
      // another's.
      ch = rt::steal(PyList_New(1));
      PyObject *name = PyUnicode_FromString("CH1");
      if (!name) throw py::error_already_set();
      // PyList_SET_ITEM takes over the reference to name, so name is not released here. The slot
      // is still empty until this line, which list deallocation tolerates if the string could not
      // be made.
      PyList_SET_ITEM(ch.ptr(), 0, name);
    }
    return make_ir("IRTriggerConfigure", {offset.ptr(), width.ptr(), shots.ptr(), period.ptr(), ch.ptr()})
        .release()
        .ptr();
  });
}

// Forwards the whole argument array to the class, so the number of channel names is free and
// IRTrigger itself decides what it accepts. The other bodies go through make_ir with a fixed list.
VELMORA_BODY(trigger) {
  return rt::guarded([&]() -> PyObject * {
    py::object cls = global("IRTrigger");
    // The null last argument means there are no keyword names, so all nargs values are positional.
    return PyObject_Vectorcall(cls.ptr(), a, static_cast<size_t>(nargs), nullptr);
  });
}

// Needs no rt::guarded, because nothing in it can throw.
VELMORA_BODY(capture_count) {
  (void)a, (void)nargs;
  Py_RETURN_NONE;
}

VELMORA_BODY(storage_0) {
  (void)a, (void)nargs;
  return rt::guarded([&]() -> PyObject * {
    // The zero is held in a local because make_ir gets only its raw pointer, which must stay valid
    // until the constructor returns.
    py::object zero = rt::pyint(0);
    return make_ir("IRMov2Debug", {zero.ptr()}).release().ptr();
  });
}

// Functions of a star parameter that build one instruction from its first value.
#define VELMORA_FIRST_ONLY(fn, cls)                                                                  \
  VELMORA_BODY(fn) {                                                                                 \
    return rt::guarded([&]() -> PyObject * { return make_ir(cls, {first(a, nargs)}).release().ptr(); }); \
  }
// Further values are ignored without an error: count_start("CH1", "CH2") builds IRStartCount from
// "CH1" alone. An empty call raises IndexError through first().
VELMORA_FIRST_ONLY(count_start, "IRStartCount")
VELMORA_FIRST_ONLY(count_stop, "IRStopCount")
VELMORA_FIRST_ONLY(load_protocol, "IRCtrdprotocol")
VELMORA_FIRST_ONLY(load_crcheck, "IRCrCheck")
VELMORA_FIRST_ONLY(load_8ch, "IRCtrd8ch")
#undef VELMORA_FIRST_ONLY

VELMORA_BODY(load) {
  // Written out instead of using the macro above because it reads a second value: load(r) builds
  // IRCtrd(r, "CH1"), load(r, "CH3") builds IRCtrd(r, "CH3"), and a third value is ignored.
  return rt::guarded([&]() -> PyObject * {
    PyObject *reg = first(a, nargs);
    // The two sources differ in ownership: a[1] is borrowed and gains a reference, while the new
    // string is already owned and is taken over. Mixing up the two would leak or free a reference
    // too many.
    py::object channel = nargs >= 2 ? py::reinterpret_borrow<py::object>(a[1]) : rt::steal(PyUnicode_FromString("CH1"));
    return make_ir("IRCtrd", {reg, channel.ptr()}).release().ptr();
  });
}

#undef VELMORA_BODY

}  // namespace

// Defines an accessor outside the unnamed namespace, so other sources can reach a body that is
// itself local to this one. The record is a function-local static, built on the first call, so it
// does not depend on the order of static initialisation. fn supplies both the name text and the
// body pointer, which keeps the two in step. The order of params must match the positions the body
// reads from a, because the bodies with named parameters do not look at nargs.
#define VELMORA_SPEC(fn, params, forward, returns, doc)                  \
  const FnSpec &spec_##fn() {                                            \
    static const FnSpec s{#fn, params, forward, returns, doc, fn};       \
    return s;                                                            \
  }
VELMORA_SPEC(wait_for_trigger, "", "", "Placeholder",
             "Wait for a trigger.\n\nThe sequencer holds until the next trigger arrives; what follows is timed "
             "from it (the simulator lays triggers out with play_with_trig).")
VELMORA_SPEC(wait_for_trigger_with_source, "trig_source: int = 0", "trig_source", "Placeholder",
             "Wait for a trigger from the given trigger source.\n\ntrig_source: an integer (0 by default).")
VELMORA_SPEC(wait, "width", "width", "'Placeholder'",
             "Wait for width seconds.\n\nwidth: seconds, from 0; the program counts it in 4 ns sequencer "
             "cycles (rounded to the nearest cycle), the simulator keeps the exact duration. A negative width, "
             "or one past the wait field (8.589934588 s, 2147483647 cycles), is refused at its kernel line.")
VELMORA_SPEC(capture, "acq_width: float, delay_width: float, play_width: float, freq_list: list = None",
             "acq_width, delay_width, play_width, freq_list", "Int",
             "Capture on the input channels of freq_list (all eight by default).\n\n"
             "acq_width: seconds of acquisition, a multiple of 16 ns, at most 4.096e-6; delay_width: seconds "
             "from the start of the capture to the acquisition; play_width: seconds of the capture's play "
             "window, at most 4.096e-6. The capture lasts max(acq_width + delay_width, play_width). freq_list: "
             "channel numbers 0 to 7. `r = ov.capture(...)` on a declared register also moves the judgement "
             "into the register (after a 120 ns wait), for a later `if r == 1:`.")
VELMORA_SPEC(assign_capture, "kernel: 'Kernel', node: 'ast.Assign', *args", "kernel, node, *args", nullptr,
             "The assign hook of capture: reads its first further value and changes nothing.")
VELMORA_SPEC(set_judge, "rotation: complex, threshold: int, freq_list: list = None", "rotation, threshold, freq_list",
             "'tuple[IRBase, IRBase]'",
             "The judgement rotation and threshold of the channels of freq_list (all eight by default)."
             "\n\nrotation: a complex number (the IQ rotation), each part a whole number from -2147483648 "
             "to 2147483647; threshold: an integer (a fraction is refused, not cut), at most 18 digits "
             "(-999999999999999999 to 999999999999999999); freq_list: channel numbers 0 to 7. No scale is "
             "applied: the values reach the sequencer as given, in its fixed-point units. Loaded before the "
             "timed program starts.")
VELMORA_SPEC(send, "judge_reg", "judge_reg", "IRBase", "Store the judgement word of a register.\n\njudge_reg: a declared register (its number).")
VELMORA_SPEC(receive, "feedback_rd_chnl=0", "feedback_rd_chnl", "IRBase",
             "Load the feedback word of a channel into a register.\n\n"
             "feedback_rd_chnl: the feedback channel number; used as `r = ov.receive(0)` on a declared "
             "register.")
VELMORA_SPEC(init_trigger_conf,
             "offset: float = 0.0, trigger_width: float = 8e-07, shots: int = 1024, period: float = 0.0002, "
             "ch: List[str] = None",
             "offset, trigger_width, shots, period, ch", "'IRTriggerConfigure'",
             "Configure the trigger generator (seconds, seconds, count, seconds, channel names).\n\n"
             "offset: seconds; trigger_width: seconds; shots: the number of triggers; period: seconds between "
             "triggers; ch: a list of output names \"CH1\" to \"CH8\" ([\"CH1\"] by default).")
VELMORA_SPEC(trigger, "*arg", "*arg", "'IRTrigger'", "Fire the trigger generator on the given channels.\n\narg: channel names \"CH1\" to \"CH8\", as text, "
             "for example `ov.trigger(\"CH1\")`.")
VELMORA_SPEC(capture_count, "", "", nullptr, "Nothing to build: returns None.\n\nKept for old kernels; it emits nothing.")
VELMORA_SPEC(storage_0, "", "", "'IRMov2Debug'", "Store register 0 for debugging.\n\nEmits one debug store of register 0.")
VELMORA_SPEC(count_start, "*args", "*args", "'IRStartCount'", "Enable the counters of a channel or channel range.\n\n"
             "The first value is used: a channel name \"CH1\" to \"CH8\" or a range of them in one text.")
VELMORA_SPEC(count_stop, "*args", "*args", "'IRStopCount'", "Disable the counters of a channel or channel range.\n\n"
             "The first value is used: a channel name \"CH1\" to \"CH8\" or a range of them in one text.")
VELMORA_SPEC(load, "*args", "*args", nullptr, "Read the counter of one channel (CH1 by default) into a register.\n\n"
             "Values: a declared register, then optionally a channel name \"CH1\" to \"CH8\".")
VELMORA_SPEC(load_protocol, "*args", "*args", nullptr, "Read the counters into a register in protocol mode.\n\nThe first value is the register.")
VELMORA_SPEC(load_crcheck, "*args", "*args", nullptr, "Read the counters into a register in check mode.\n\nThe first value is the register.")
VELMORA_SPEC(load_8ch, "*args", "*args", nullptr, "Read the counters of all eight channels into a register.\n\nThe first value is the register.")
#undef VELMORA_SPEC

}  // namespace velmora::bind::_functions
