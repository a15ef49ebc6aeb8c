// velmora.compiler.brisq: the instruction-queue builder.
#include <pybind11/pybind11.h>

#include "module_parts.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/helpers.h"
#include "runtime/py/waveforms.h"

namespace velmora::bind::brisq {
namespace {

// Loads the module by filling the shared State and then letting each part build its classes from
// it. Interned-style keys come first, since later lookups use them; then constants, objects from
// standard modules and numpy, and the assembler's classes. Record classes are registered next, and
// only then do the create functions run, in the order handles, queue, channel, blocks. The last
// step reads methods back from the finished classes, so it cannot move up.
void make_names() {
  Names &n = st().n;
// The field and the Python name come from one token: VELMORA_NAME(freq) becomes n.freq =
// rt::key("freq"). A name added here therefore needs a field of the same spelling in Names.
#define VELMORA_NAME(x) n.x = rt::key(#x)
  VELMORA_NAME(tag);
  VELMORA_NAME(instruction);
  VELMORA_NAME(_freq);
  VELMORA_NAME(_ins);
  VELMORA_NAME(freq);
  VELMORA_NAME(_content);
  VELMORA_NAME(content);
  VELMORA_NAME(envelop);
  VELMORA_NAME(frame);
  VELMORA_NAME(envelope);
  VELMORA_NAME(i_set);
  VELMORA_NAME(f_set);
  VELMORA_NAME(e_set);
  VELMORA_NAME(symbol_set);
  VELMORA_NAME(symbol_idx);
  VELMORA_NAME(is_first_trig);
  VELMORA_NAME(last_ins);
  VELMORA_NAME(if_stack);
  VELMORA_NAME(looping);
  VELMORA_NAME(channel);
  VELMORA_NAME(key_ins);
  VELMORA_NAME(ins_else);
  VELMORA_NAME(_if);
  VELMORA_NAME(times);
  VELMORA_NAME(var);
  VELMORA_NAME(ins_frame);
  VELMORA_NAME(ins_envelope);
  VELMORA_NAME(wait);
  VELMORA_NAME(end);
  VELMORA_NAME(_map_var);
  VELMORA_NAME(_append_ins);
  VELMORA_NAME(_compile);
  VELMORA_NAME(compile);
  VELMORA_NAME(format);
  VELMORA_NAME(generate_tag);
  VELMORA_NAME(target);
  VELMORA_NAME(reg);
  VELMORA_NAME(value);
  VELMORA_NAME(type);
  VELMORA_NAME(mask);
  VELMORA_NAME(width);
  VELMORA_NAME(probe_delay);
  VELMORA_NAME(phase);
  VELMORA_NAME(amp);
  VELMORA_NAME(attach_freq);
  VELMORA_NAME(attach_phase);
  VELMORA_NAME(from_channel);
  VELMORA_NAME(formula);
  VELMORA_NAME(ch_judge_name);
  VELMORA_NAME(start);
  VELMORA_NAME(stop);
  VELMORA_NAME(append);
  VELMORA_NAME(pop);
  VELMORA_NAME(clear);
  VELMORA_NAME(wf);
  VELMORA_NAME(gaussian);
  VELMORA_NAME(cosPulse);
  VELMORA_NAME(square);
  VELMORA_NAME(write);
  VELMORA_NAME(__copy__);
  VELMORA_NAME(__reduce_ex__);
  VELMORA_NAME(__reduce__);
  VELMORA_NAME(__getstate__);
  VELMORA_NAME(__setstate__);
  VELMORA_NAME(__dict__);
  VELMORA_NAME(__init__);
  VELMORA_NAME(__post_init__);
#undef VELMORA_NAME
  // stdout is a macro in the C library, so it cannot serve as a field name, and the text is given
  // by hand. The keys below are not identifiers, so they need their own field names too.
  n.stdout_ = rt::key("stdout");
  n.s_eq = rt::key("=");
  n.s_plus = rt::key("+");
  n.s_blank = rt::key(" ");
  n.s_empty = rt::key("");
  n.s_eqeq = rt::key("==");
  n.s_newline = rt::key("\n");
}

// Returns a reference the caller owns: release keeps the temporary object from dropping it. A
// missing attribute throws, which ends the import.
PyObject *take(py::module_ &from, const char *name) { return py::object(from.attr(name)).release().ptr(); }

}  // namespace
}  // namespace velmora::bind::brisq

PYBIND11_MODULE(brisq, m) {
  using namespace velmora::bind::brisq;
  State &s = st();
  m.doc() = "Instruction-queue builder: channel queues with frames, envelopes, branches and loops, compiled to "
            "command lists.";
  // Both pointers are borrowed, unlike those from take, and hold only as long as the module lives.
  s.module = m.ptr();
  s.module_dict = PyModule_GetDict(m.ptr());
  // Must come before the class_finds and kept_member calls below, which take their names from
  // State.
  make_names();
  s.empty_tuple = PyTuple_New(0);
  s.zero = PyLong_FromLong(0);
  s.one = PyLong_FromLong(1);
  s.two = PyLong_FromLong(2);
  s.minus_one = PyLong_FromLong(-1);
  s.sixteen = PyLong_FromLong(16);

  // standard modules, numpy and the command-queue assembler
  py::module_ builtins = py::module_::import("builtins");
  s.builtin_max = take(builtins, "max");
  py::module_ copy = py::module_::import("copy");
  s.copy_copy = take(copy, "copy");
  py::module_ copyreg = py::module_::import("copyreg");
  // This is copyreg's live dict and not a copy, so reducers registered later through
  // copyreg.pickle show up in it.
  s.copyreg_dispatch = take(copyreg, "dispatch_table");
  // object's own copying methods (a built-in type: they never change)
  s.obj_reduce_ex = rt::class_finds(&PyBaseObject_Type, s.n.__reduce_ex__);
  s.obj_reduce = rt::class_finds(&PyBaseObject_Type, s.n.__reduce__);
  s.obj_getstate = rt::class_finds(&PyBaseObject_Type, s.n.__getstate__);
  py::module_ np = py::module_::import("numpy");
  s.np_empty = take(np, "empty");
  s.np_float64 = take(np, "float64");
  py::module_ cf = py::module_::import("velmora.compiler.cmdforge");

  // the optional waveform package
  rt::import_waveforms(m);

  // the command-queue assembler's exported names, as its module lists them
  py::list exported = cf.attr("__all__");
  // Re-exports the same objects under the same names. It runs before the create functions, so
  // where a name is also set by one of them, the later assignment wins.
  for (py::handle name : exported) m.attr(name) = cf.attr(name);
  s.KVXCommand = take(cf, "KVXCommand");
  s.GenTagMixin = take(cf, "GenTagMixin");
  s.QInsWait = take(cf, "QInsWait");
  s.QInsWaitTrig = take(cf, "QInsWaitTrig");
  s.QInsEnd = take(cf, "QInsEnd");
  s.QInsFrame = take(cf, "QInsFrame");
  s.QInsEnvelop = take(cf, "QInsEnvelop");
  s.QInsJumpWithJudge = take(cf, "QInsJumpWithJudge");
  s.QInsJump = take(cf, "QInsJump");
  s.QInsJumpWithReg = take(cf, "QInsJumpWithReg");
  s.QInsCapture = take(cf, "QInsCapture");
  s.QInsMov = take(cf, "QInsMov");
  s.QInsIncPhase = take(cf, "QInsIncPhase");
  s.QInsPlayZero = take(cf, "QInsPlayZero");
  s.QInsPlayWave = take(cf, "QInsPlayWave");
  s.QInsResetF = take(cf, "QInsResetF");
  // Reads from the class stored just above, so GenTagMixin must be taken first.
  s.gentag_prop = rt::kept_member(s.GenTagMixin, s.n.generate_tag);
  // PyTuple_Pack adds its own references, so the two State slots keep theirs.
  s.wait_or_end = PyTuple_Pack(2, s.QInsWait, s.QInsEnd);

  // the placeholder record: KVXCommand's fields, equality and text form
  {
    // The class is made by calling type with a name, bases and a namespace. Setting __module__ by
    // hand matters because type would otherwise take it from whichever Python frame is running the
    // import.
    py::dict ns;
    ns["__module__"] = "velmora.compiler.brisq";
    ns["__qualname__"] = "QInsPlaceholder";
    ns["__doc__"] = "A marker for the command that follows it; compile removes it and moves its jumps there.";
    py::object type_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    py::object ph = type_("QInsPlaceholder", py::make_tuple(py::reinterpret_borrow<py::object>(s.KVXCommand)), ns);
    // The extra reference belongs to State, so the class stays alive even if the module attribute
    // is deleted.
    s.QInsPlaceholder = ph.inc_ref().ptr();
    m.attr("QInsPlaceholder") = ph;
  }
  // the record classes: the placeholder and the assembler's exported subclasses of KVXCommand
  add_record_class(s.QInsPlaceholder);
  for (py::handle name : exported) {
    py::object c = cf.attr(name);
    // The list may name things that are not classes, so the type check comes first and guards the
    // casts after it. KVXCommand is left out by identity, because PyType_IsSubtype counts a class
    // as a subtype of itself.
    if (PyType_Check(c.ptr()) && c.ptr() != s.KVXCommand &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(c.ptr()), reinterpret_cast<PyTypeObject *>(s.KVXCommand)))
      add_record_class(c.release().ptr());  // kept for the life of the process
  }
  // Comes after the last add_record_class call, when the set of record classes is complete.
  guard_record_classes();

  // The handle classes go first, and the blocks come last, after the queue and channel parts.
  create_handles(m);
  create_queue(m);
  create_channel(m);
  create_blocks(m);
  auto own = rt::kept_member;
  // Taken while the module is still loading, so these are the methods the classes were built with,
  // before importing code can replace them.
  s.own_compile_plain = own(s.InstructionQ, s.n._compile);
  s.own_compile_if = own(s.InsIF, s.n._compile);
  s.own_compile_loop = own(s.InsLoop, s.n._compile);
  s.own_map_var = own(s.InstructionQ, s.n._map_var);
}
