// The Python class Assembler: a plain class (users subclass it, override its
// operations and set attributes on it) whose methods are C++ functions.
// Its methods are method descriptors whose docstrings start with the
// signature in the interpreter's own form, so help() and inspect.signature
// show the parameters.
#include "cmdq.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/pymethod.h"

namespace velmora::bind::cmdforge {

namespace {

// Creates the Python class from C++ functions and records which of its members are the built-in
// ones. Each function is paired with a signature and turned into a method definition, and the
// definitions are then attached to a new class derived from the tag generator class. Once
// attached, the overridable operations are registered by name and member, which own_op later
// compares with what a lookup finds. That comparison decides between a direct C++ call and a call
// through the object, so registration has to follow attachment.
void register_own(py::object cls, Op op, PyObject *name) {
  register_own_op(op, name, rt::kept_member(cls.ptr(), name));
}

// init replaces its map argument when it is None, so it takes an owned object, while the binder
// passes borrowed handles.
void init_with(py::handle self, py::handle ch_map) { init(self, py::reinterpret_borrow<py::object>(ch_map)); }
// Drive delays are keyed by DA channel and probe delays by AD channel, so the two setters differ
// only in the table they name.
void set_drive_delay(py::handle self, py::handle ch, py::handle delay) {
  set_delay(self.ptr(), N().da_delay, ch.ptr(), delay.ptr());
}
void set_probe_delay(py::handle self, py::handle ch, py::handle delay) {
  set_delay(self.ptr(), N().ad_delay, ch.ptr(), delay.ptr());
}

// The signatures of the methods.
const rt::Signature kInit{"__init__", "$self, /, ch_map=None",
                          "An assembler for the channel map {AD channel: [DA channels]} (None: AD 1 with DA 3-8, AD 2 "
                          "with DA 11-16)."};
const rt::Signature kProbePoints{"probe_points", "$self, /, probe_ch",
                                 "The summed width in seconds of the captures of AD channel probe_ch."};
const rt::Signature kLongestPoints{"longest_points", "$self, /, probe_ch",
                                   "The widest capture of AD channel probe_ch in seconds (0 when none)."};
const rt::Signature kProbeCount{"probe_count", "$self, /, probe_ch", "The number of captures of AD channel probe_ch."};
const rt::Signature kProbeList{"probe_list", "$self, /, probe_ch",
                               "The non-zero capture widths of AD channel probe_ch in seconds, in order."};
const rt::Signature kTriggerCount{"trigger_count", "$self, /, probe_ch",
                                  "The number of trigger waits of AD channel probe_ch (-1 before any list)."};
const rt::Signature kSetDriveDelay{"set_drive_delay", "$self, /, ch_id, delay",
                                   "Set the drive delay in seconds of DA channel ch_id."};
const rt::Signature kSetProbeDelay{"set_probe_delay", "$self, /, ch_id, delay",
                                   "Set the probe delay in seconds of AD channel ch_id."};
const rt::Signature kSetChnlCmdq{"set_chnl_cmdq", "$self, /, ch_id, cmdq",
                                 "Take the command list of DA channel ch_id: lay out, split, link and store it (all or "
                                 "nothing)."};
// The Python name matters beyond the docstring: call_op looks an override up by the name
// registered for the operation, so the two have to agree.
const rt::Signature kClearDriveCache{"_clear_drive_cache", "$self, /, drive_ch",
                                     "Empty the capture tallies of the AD channel of DA channel drive_ch."};
// Bound to the variant that also describes the copies it returns. The intake calls the plain
// extract_envelop when it is not overridden, and describes the final queues itself.
const rt::Signature kExtractEnvelop{"extract_envelop", "$self, /, ch_id, cmdq",
                                    "Lay out the envelopes of cmdq in channel ch_id's memory; return (envelope map, "
                                    "copies of the other records)."};
// The C++ function takes the list alone and is added as a static method, so neither the instance
// nor the class reaches it.
const rt::Signature kExtractFrame{"extract_frame", "$cls, cmdq",
                                  "Number the frames of cmdq in order; return the map from frame tag to frame record."};
// The order of the four results is a contract: the intake stores them by position, and an override
// that yields more or fewer than four values raises ValueError.
const rt::Signature kDivideCmd{"divide_cmd", "$self, /, ch_id, cmdq",
                               "Split, merge and link one list; return (drive queue, probe queue, drive map, probe "
                               "map)."};
// An override has to return four values, yet divide_cmd uses only the first three, because the
// probe map is made again by the merge that follows.
const rt::Signature kLinkWave{"_link_wave", "$self, /, drive_ch, cmdq",
                              "Split one list into drive and probe queues; return them with their symbol maps."};
// Runs after both queue passes, since jump targets are stored as positions and merging delays
// moves the records behind them.
const rt::Signature kLinkJump{"_link_jump", "$self, /, drive_queue, probe_queue, drive_symbol, probe_symbol",
                              "Set every jump's ins_idx to its target's position; return the two queues."};
// Takes no symbol map, because positions change when delays are merged: three delays in a row
// become one, and later records move up by two.
const rt::Signature kOptimizeProbeQ{"_optimize_probe_q", "$self, /, queue",
                                    "Merge every run of probe delays into one; return (new queue, new symbol map)."};
// When no pass is overridden, divide_cmd skips this call altogether. Work added to the built-in
// body would therefore not take part on that path unless divide_cmd called it as well.
const rt::Signature kOptimizeDriveQ{"_optimize_drive_q", "$self, /, queue, symbol",
                                    "The drive queue pass: return (queue, symbol) as given."};
const rt::Signature kAssemble{"assemble", "$self, /",
                              "Pack every queue: return (envelope images, drive words, probe words) keyed by AD "
                              "channel."};

// Kept apart from the method table because it is attached through add_init. These definitions have
// static storage since Python's method objects point to them instead of copying them.
PyMethodDef kInitDef = rt::method_def<init_with, kInit>();

// The entry with a null name ends the loop in create_assembler, so new methods go before it. An
// entry here only makes a method callable from Python; for overrides to take part in C++ calls it
// also needs an Op and a registration.
PyMethodDef kMethods[] = {rt::method_def<probe_points, kProbePoints>(),
                          rt::method_def<longest_points, kLongestPoints>(),
                          rt::method_def<probe_count, kProbeCount>(),
                          rt::method_def<probe_list, kProbeList>(),
                          rt::method_def<trigger_count, kTriggerCount>(),
                          rt::method_def<set_drive_delay, kSetDriveDelay>(),
                          rt::method_def<set_probe_delay, kSetProbeDelay>(),
                          rt::method_def<set_chnl_cmdq, kSetChnlCmdq>(),
                          rt::method_def<clear_drive_cache, kClearDriveCache>(),
                          rt::method_def<extract_envelop_described, kExtractEnvelop>(),
                          rt::method_def<divide_cmd, kDivideCmd>(),
                          rt::method_def<link_wave, kLinkWave>(),
                          rt::method_def<link_jump, kLinkJump>(),
                          rt::method_def<optimize_probe_q, kOptimizeProbeQ>(),
                          rt::method_def<optimize_drive_q, kOptimizeDriveQ>(),
                          rt::method_def<assemble, kAssemble>(),
                          {nullptr, nullptr, 0, nullptr}};

PyMethodDef kExtractFrameDef = rt::function_def<extract_frame, kExtractFrame>();

}  // namespace

// The tag generator class in st() has to be set before this runs, as it serves both as the base
// class and as the source of the registered tag property.
void create_assembler(py::module_ &m) {
  py::object cls = rt::make_class("velmora.compiler.cmdforge", "Assembler", py::make_tuple(py::reinterpret_borrow<py::object>(st().gentag)),
                                  "Splits, links and packs the command lists of the DA channels of one channel map.");
  rt::add_init(cls, &kInitDef);
  for (PyMethodDef *d = kMethods; d->ml_name; ++d) rt::add_method(cls, d);
  rt::add_static_method(cls, &kExtractFrameDef, py::str("velmora.compiler.cmdforge"));

  const Names &n = N();
  // Without its registration an operation never counts as the class's own, and call_op would have
  // no name to call.
  register_own(cls, OP_CLEAR_DRIVE_CACHE, n._clear_drive_cache);
  register_own(cls, OP_EXTRACT_ENVELOP, n.extract_envelop);
  register_own(cls, OP_EXTRACT_FRAME, n.extract_frame);
  register_own(cls, OP_DIVIDE_CMD, n.divide_cmd);
  register_own(cls, OP_LINK_WAVE, n._link_wave);
  register_own(cls, OP_OPTIMIZE_PROBE_Q, n._optimize_probe_q);
  register_own(cls, OP_OPTIMIZE_DRIVE_Q, n._optimize_drive_q);
  register_own(cls, OP_LINK_JUMP, n._link_jump);
  // Taken from the base class, where the tag property is defined, not from Assembler. own_op
  // checks this one as a property, which an instance attribute cannot shadow.
  register_own(py::reinterpret_borrow<py::object>(st().gentag), OP_GENERATE_TAG, n.generate_tag);
  // The extra reference belongs to st(), so the class stays alive there even if the module
  // attribute is deleted or replaced.
  st().assembler = cls.inc_ref().ptr();
  m.attr("Assembler") = cls;
}

}  // namespace velmora::bind::cmdforge
