// The Python class Assembler: a plain class (users subclass it, override its
// operations and set attributes on it) whose methods are C++ functions.
// Each docstring starts with the signature in the interpreter's own form,
// so help() and inspect.signature show the parameters.
#include "cmdq.h"

namespace velmora::bind::cmdforge {

namespace {

template <class F, class... Extra>
void method(py::object cls, const char *name, const char *doc, F &&f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), py::doc(doc), extra...);
}

void register_own(py::object cls, Op op, PyObject *name) {
  register_own_op(op, name, _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls.ptr()), name));
}

}  // namespace

void create_assembler(py::module_ &m) {
  py::options options;
  options.disable_function_signatures();  // the docstrings below carry them
  py::dict ns;
  ns["__module__"] = "velmora.compiler.cmdforge";
  ns["__qualname__"] = "Assembler";
  ns["__doc__"] = "Splits, links and packs the command lists of the DA channels of one channel map.";
  py::object type_ = borrow(reinterpret_cast<PyObject *>(&PyType_Type));
  py::object cls = type_("Assembler", py::make_tuple(borrow(st().gentag)), ns);
  using py::arg;
  // named apart from __init__, which pybind11 reserves for its own classes
  cls.attr("__init__") = py::cpp_function(
      &init, py::name("init"), py::is_method(cls), arg("ch_map") = py::none(),
      py::doc("__init__($self, /, ch_map=None)\n--\n\nAn assembler for the channel map {AD channel: [DA channels]} "
              "(None: AD 1 with DA 3-8, AD 2 with DA 11-16)."));
  method(cls, "probe_points", "probe_points($self, /, probe_ch)\n--\n\nThe summed width in seconds of the captures of AD channel probe_ch.",
         &probe_points, arg("probe_ch"));
  method(cls, "longest_points", "longest_points($self, /, probe_ch)\n--\n\nThe widest capture of AD channel probe_ch in seconds (0 when none).",
         &longest_points, arg("probe_ch"));
  method(cls, "probe_count", "probe_count($self, /, probe_ch)\n--\n\nThe number of captures of AD channel probe_ch.",
         &probe_count, arg("probe_ch"));
  method(cls, "probe_list", "probe_list($self, /, probe_ch)\n--\n\nThe non-zero capture widths of AD channel probe_ch in seconds, in order.",
         &probe_list, arg("probe_ch"));
  method(cls, "trigger_count", "trigger_count($self, /, probe_ch)\n--\n\nThe number of trigger waits of AD channel probe_ch (-1 before any list).",
         &trigger_count, arg("probe_ch"));
  method(
      cls, "set_drive_delay", "set_drive_delay($self, /, ch_id, delay)\n--\n\nSet the drive delay in seconds of DA channel ch_id.",
      [](py::handle self, py::handle ch, py::handle delay) { set_delay(self.ptr(), N().da_delay, ch.ptr(), delay.ptr()); },
      arg("ch_id"), arg("delay"));
  method(
      cls, "set_probe_delay", "set_probe_delay($self, /, ch_id, delay)\n--\n\nSet the probe delay in seconds of AD channel ch_id.",
      [](py::handle self, py::handle ch, py::handle delay) { set_delay(self.ptr(), N().ad_delay, ch.ptr(), delay.ptr()); },
      arg("ch_id"), arg("delay"));
  method(cls, "set_chnl_cmdq", "set_chnl_cmdq($self, /, ch_id, cmdq)\n--\n\nTake the command list of DA channel ch_id: lay out, split, link and store it (all or nothing).",
         &set_chnl_cmdq, arg("ch_id"), arg("cmdq"));
  method(cls, "_clear_drive_cache", "_clear_drive_cache($self, /, drive_ch)\n--\n\nEmpty the capture tallies of the AD channel of DA channel drive_ch.",
         &clear_drive_cache, arg("drive_ch"));
  method(cls, "extract_envelop", "extract_envelop($self, /, ch_id, cmdq)\n--\n\nLay out the envelopes of cmdq in channel ch_id's memory; return (envelope map, copies of the other records).",
         &extract_envelop, arg("ch_id"), arg("cmdq"));
  py::object sm = borrow(reinterpret_cast<PyObject *>(&PyStaticMethod_Type));
  cls.attr("extract_frame") = sm(py::cpp_function(
      &extract_frame, py::name("extract_frame"), arg("cmdq"),
      py::doc("extract_frame(cmdq)\n--\n\nNumber the frames of cmdq in order; return the map from frame tag to frame record.")));
  method(cls, "divide_cmd", "divide_cmd($self, /, ch_id, cmdq)\n--\n\nSplit, merge and link one list; return (drive queue, probe queue, drive map, probe map).",
         &divide_cmd, arg("ch_id"), arg("cmdq"));
  method(cls, "_link_wave", "_link_wave($self, /, drive_ch, cmdq)\n--\n\nSplit one list into drive and probe queues; return them with their symbol maps.",
         &link_wave, arg("drive_ch"), arg("cmdq"));
  method(cls, "_link_jump", "_link_jump($self, /, drive_queue, probe_queue, drive_symbol, probe_symbol)\n--\n\nSet every jump's ins_idx to its target's position; return the two queues.",
         &link_jump, arg("drive_queue"), arg("probe_queue"), arg("drive_symbol"), arg("probe_symbol"));
  method(cls, "_optimize_probe_q", "_optimize_probe_q($self, /, queue)\n--\n\nMerge every run of probe delays into one; return (new queue, new symbol map).",
         &optimize_probe_q, arg("queue"));
  method(cls, "_optimize_drive_q", "_optimize_drive_q($self, /, queue, symbol)\n--\n\nThe drive queue pass: return (queue, symbol) as given.",
         &optimize_drive_q, arg("queue"), arg("symbol"));
  method(cls, "assemble", "assemble($self, /)\n--\n\nPack every queue: return (envelope images, drive words, probe words) keyed by AD channel.",
         &assemble);

  const Names &n = N();
  register_own(cls, OP_CLEAR_DRIVE_CACHE, n._clear_drive_cache);
  register_own(cls, OP_EXTRACT_ENVELOP, n.extract_envelop);
  register_own(cls, OP_EXTRACT_FRAME, n.extract_frame);
  register_own(cls, OP_DIVIDE_CMD, n.divide_cmd);
  register_own(cls, OP_LINK_WAVE, n._link_wave);
  register_own(cls, OP_OPTIMIZE_PROBE_Q, n._optimize_probe_q);
  register_own(cls, OP_OPTIMIZE_DRIVE_Q, n._optimize_drive_q);
  register_own(cls, OP_LINK_JUMP, n._link_jump);
  register_own(borrow(st().gentag), OP_GENERATE_TAG, n.generate_tag);
  st().assembler = cls.inc_ref().ptr();
  m.attr("Assembler") = cls;
}

}  // namespace velmora::bind::cmdforge
