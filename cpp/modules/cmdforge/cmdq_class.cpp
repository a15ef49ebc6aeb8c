// The Python class Assembler: a plain class (users subclass it, override its
// operations and set attributes on it) whose methods are C++ functions.
// Its methods are method descriptors whose docstrings start with the
// signature in the interpreter's own form, so help() and inspect.signature
// show the parameters.
#include "cmdq.h"
#include "runtime/pymethod.h"

namespace velmora::bind::cmdforge {

namespace {

void register_own(py::object cls, Op op, PyObject *name) {
  register_own_op(op, name, rt::kept_member(cls.ptr(), name));
}

void init_with(py::handle self, py::handle ch_map) { init(self, py::reinterpret_borrow<py::object>(ch_map)); }
void set_drive_delay(py::handle self, py::handle ch, py::handle delay) {
  set_delay(self.ptr(), N().da_delay, ch.ptr(), delay.ptr());
}
void set_probe_delay(py::handle self, py::handle ch, py::handle delay) {
  set_delay(self.ptr(), N().ad_delay, ch.ptr(), delay.ptr());
}

// The parameters after self of each method.
constexpr rt::Params<1> kInit{"__init__", {"ch_map"}, 0};
constexpr rt::Params<1> kProbePoints{"probe_points", {"probe_ch"}};
constexpr rt::Params<1> kLongestPoints{"longest_points", {"probe_ch"}};
constexpr rt::Params<1> kProbeCount{"probe_count", {"probe_ch"}};
constexpr rt::Params<1> kProbeList{"probe_list", {"probe_ch"}};
constexpr rt::Params<1> kTriggerCount{"trigger_count", {"probe_ch"}};
constexpr rt::Params<2> kSetDriveDelay{"set_drive_delay", {"ch_id", "delay"}};
constexpr rt::Params<2> kSetProbeDelay{"set_probe_delay", {"ch_id", "delay"}};
constexpr rt::Params<2> kSetChnlCmdq{"set_chnl_cmdq", {"ch_id", "cmdq"}};
constexpr rt::Params<1> kClearDriveCache{"_clear_drive_cache", {"drive_ch"}};
constexpr rt::Params<2> kExtractEnvelop{"extract_envelop", {"ch_id", "cmdq"}};
constexpr rt::Params<1> kExtractFrame{"extract_frame", {"cmdq"}};
constexpr rt::Params<2> kDivideCmd{"divide_cmd", {"ch_id", "cmdq"}};
constexpr rt::Params<2> kLinkWave{"_link_wave", {"drive_ch", "cmdq"}};
constexpr rt::Params<4> kLinkJump{"_link_jump", {"drive_queue", "probe_queue", "drive_symbol", "probe_symbol"}};
constexpr rt::Params<1> kOptimizeProbeQ{"_optimize_probe_q", {"queue"}};
constexpr rt::Params<2> kOptimizeDriveQ{"_optimize_drive_q", {"queue", "symbol"}};
constexpr rt::Params<0> kAssemble{"assemble", {}};

#define M(f, p) VELMORA_FN((rt::method_fn<f, p>)), VELMORA_FASTCALL
PyMethodDef kInitDef = {"__init__", M(init_with, kInit),
                        "__init__($self, /, ch_map=None)\n--\n\nAn assembler for the channel map {AD channel: [DA "
                        "channels]} (None: AD 1 with DA 3-8, AD 2 with DA 11-16)."};

PyMethodDef kMethods[] = {
    {"probe_points", M(probe_points, kProbePoints),
     "probe_points($self, /, probe_ch)\n--\n\nThe summed width in seconds of the captures of AD channel probe_ch."},
    {"longest_points", M(longest_points, kLongestPoints),
     "longest_points($self, /, probe_ch)\n--\n\nThe widest capture of AD channel probe_ch in seconds (0 when "
     "none)."},
    {"probe_count", M(probe_count, kProbeCount),
     "probe_count($self, /, probe_ch)\n--\n\nThe number of captures of AD channel probe_ch."},
    {"probe_list", M(probe_list, kProbeList),
     "probe_list($self, /, probe_ch)\n--\n\nThe non-zero capture widths of AD channel probe_ch in seconds, in "
     "order."},
    {"trigger_count", M(trigger_count, kTriggerCount),
     "trigger_count($self, /, probe_ch)\n--\n\nThe number of trigger waits of AD channel probe_ch (-1 before any "
     "list)."},
    {"set_drive_delay", M(set_drive_delay, kSetDriveDelay),
     "set_drive_delay($self, /, ch_id, delay)\n--\n\nSet the drive delay in seconds of DA channel ch_id."},
    {"set_probe_delay", M(set_probe_delay, kSetProbeDelay),
     "set_probe_delay($self, /, ch_id, delay)\n--\n\nSet the probe delay in seconds of AD channel ch_id."},
    {"set_chnl_cmdq", M(set_chnl_cmdq, kSetChnlCmdq),
     "set_chnl_cmdq($self, /, ch_id, cmdq)\n--\n\nTake the command list of DA channel ch_id: lay out, split, link "
     "and store it (all or nothing)."},
    {"_clear_drive_cache", M(clear_drive_cache, kClearDriveCache),
     "_clear_drive_cache($self, /, drive_ch)\n--\n\nEmpty the capture tallies of the AD channel of DA channel "
     "drive_ch."},
    {"extract_envelop", M(extract_envelop_described, kExtractEnvelop),
     "extract_envelop($self, /, ch_id, cmdq)\n--\n\nLay out the envelopes of cmdq in channel ch_id's memory; "
     "return (envelope map, copies of the other records)."},
    {"divide_cmd", M(divide_cmd, kDivideCmd),
     "divide_cmd($self, /, ch_id, cmdq)\n--\n\nSplit, merge and link one list; return (drive queue, probe queue, "
     "drive map, probe map)."},
    {"_link_wave", M(link_wave, kLinkWave),
     "_link_wave($self, /, drive_ch, cmdq)\n--\n\nSplit one list into drive and probe queues; return them with "
     "their symbol maps."},
    {"_link_jump", M(link_jump, kLinkJump),
     "_link_jump($self, /, drive_queue, probe_queue, drive_symbol, probe_symbol)\n--\n\nSet every jump's ins_idx "
     "to its target's position; return the two queues."},
    {"_optimize_probe_q", M(optimize_probe_q, kOptimizeProbeQ),
     "_optimize_probe_q($self, /, queue)\n--\n\nMerge every run of probe delays into one; return (new queue, new "
     "symbol map)."},
    {"_optimize_drive_q", M(optimize_drive_q, kOptimizeDriveQ),
     "_optimize_drive_q($self, /, queue, symbol)\n--\n\nThe drive queue pass: return (queue, symbol) as given."},
    {"assemble", M(assemble, kAssemble),
     "assemble($self, /)\n--\n\nPack every queue: return (envelope images, drive words, probe words) keyed by AD "
     "channel."},
    {nullptr, nullptr, 0, nullptr}};
#undef M

PyMethodDef kExtractFrameDef = {
    "extract_frame", VELMORA_FN((rt::static_fn<extract_frame, kExtractFrame>)), VELMORA_FASTCALL,
    "extract_frame($cls, cmdq)\n--\n\nNumber the frames of cmdq in order; return the map from frame tag to frame "
    "record."};

}  // namespace

void create_assembler(py::module_ &m) {
  py::object cls = rt::make_class("velmora.compiler.cmdforge", "Assembler", py::make_tuple(py::reinterpret_borrow<py::object>(st().gentag)),
                                  "Splits, links and packs the command lists of the DA channels of one channel map.");
  rt::add_init(cls, &kInitDef);
  for (PyMethodDef *d = kMethods; d->ml_name; ++d) rt::add_method(cls, d);
  rt::add_static_method(cls, &kExtractFrameDef, py::str("velmora.compiler.cmdforge"));

  const Names &n = N();
  register_own(cls, OP_CLEAR_DRIVE_CACHE, n._clear_drive_cache);
  register_own(cls, OP_EXTRACT_ENVELOP, n.extract_envelop);
  register_own(cls, OP_EXTRACT_FRAME, n.extract_frame);
  register_own(cls, OP_DIVIDE_CMD, n.divide_cmd);
  register_own(cls, OP_LINK_WAVE, n._link_wave);
  register_own(cls, OP_OPTIMIZE_PROBE_Q, n._optimize_probe_q);
  register_own(cls, OP_OPTIMIZE_DRIVE_Q, n._optimize_drive_q);
  register_own(cls, OP_LINK_JUMP, n._link_jump);
  register_own(py::reinterpret_borrow<py::object>(st().gentag), OP_GENERATE_TAG, n.generate_tag);
  st().assembler = cls.inc_ref().ptr();
  m.attr("Assembler") = cls;
}

}  // namespace velmora::bind::cmdforge
