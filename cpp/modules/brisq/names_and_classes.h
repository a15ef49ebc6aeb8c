// The brisq module's interned attribute names and fixed texts, and the
// classes and objects it holds (its own classes, the command-queue
// assembler's records, the built-in methods whose presence selects the
// C++ routes).
#pragma once

#include "py_calls.h"
#include "runtime/py/class_guard.h"

namespace velmora::bind::brisq {

// Interned attribute names and fixed texts.
struct Names {
  PyObject *tag, *instruction, *_freq, *_ins, *freq, *_content, *content, *envelop, *frame, *envelope, *i_set,
      *f_set, *e_set, *symbol_set, *symbol_idx, *is_first_trig, *last_ins, *if_stack, *looping, *channel, *key_ins,
      *ins_else, *_if, *times, *var, *ins_frame, *ins_envelope, *wait, *end, *_map_var, *_append_ins, *_compile,
      *compile, *format, *generate_tag, *target, *reg, *value, *type, *mask, *width, *probe_delay, *phase, *amp,
      *attach_freq, *attach_phase, *from_channel, *formula, *ch_judge_name, *start, *stop, *append, *pop, *clear,
      *wf, *gaussian, *cosPulse, *square, *write, *stdout_, *__copy__, *__reduce_ex__, *__reduce__,
      *__getstate__, *__setstate__, *__dict__, *__init__, *__post_init__;
  PyObject *s_eq, *s_plus, *s_blank, *s_empty, *s_eqeq, *s_newline;
};

struct State {
  PyObject *module = nullptr;
  PyObject *module_dict = nullptr;
  // records taken over from the command-queue assembler
  PyObject *KVXCommand = nullptr, *GenTagMixin = nullptr, *QInsWait = nullptr, *QInsWaitTrig = nullptr,
           *QInsEnd = nullptr, *QInsFrame = nullptr, *QInsEnvelop = nullptr, *QInsJumpWithJudge = nullptr,
           *QInsJump = nullptr, *QInsJumpWithReg = nullptr, *QInsCapture = nullptr, *QInsMov = nullptr,
           *QInsIncPhase = nullptr, *QInsPlayZero = nullptr, *QInsPlayWave = nullptr, *QInsResetF = nullptr;
  PyObject *gentag_prop = nullptr;  // the generate_tag property of GenTagMixin
  // this module's classes
  PyObject *Wave = nullptr, *Frame = nullptr, *Envelope = nullptr, *Signal = nullptr, *InstructionQ = nullptr,
           *InsChannel = nullptr, *InsIF = nullptr, *InsElse = nullptr, *InsLoop = nullptr,
           *QInsPlaceholder = nullptr;
  PyObject *block_types = nullptr;      // (InsIF, InsElse, InsLoop)
  PyObject *wait_or_end = nullptr;      // (QInsWait, QInsEnd)
  PyObject *envelope_or_signal = nullptr, *frame_or_signal = nullptr;
  // every record class copied field by field: the placeholder and the
  // command-queue assembler's exported records (its subclasses of KVXCommand)
  static constexpr int kRecordTypes = 32;  // at most
  int record_count = 0;
  PyObject *record_types[kRecordTypes] = {};
  // whether each is as made: what it finds for its members and for every
  // record field, __post_init__ and the copy protocol (the runtime's guard)
  const rt::ClassGuard *record_guards[kRecordTypes] = {};
  // as made, its construction stores the fields given into a new instance
  // (type's metaclass, object's __new__, plain attribute setting, no data
  // descriptor on a field), and copy.copy gives a new object with a copy of
  // the instance dict (nothing of the copy protocol defined)
  bool record_builds_plainly[kRecordTypes] = {};
  bool record_copies_plainly[kRecordTypes] = {};
  // whether its __init__ ends by calling __post_init__ (see make_record)
  bool record_post_init[kRecordTypes] = {};
  // the built-in _compile of plain queues, IF blocks and loops, and the
  // built-in _map_var (compile takes the C++ route only while they are found)
  PyObject *own_compile_plain = nullptr, *own_compile_if = nullptr, *own_compile_loop = nullptr,
           *own_map_var = nullptr;
  // helpers of other modules
  PyObject *builtin_max = nullptr, *copy_copy = nullptr, *copyreg_dispatch = nullptr, *np_empty = nullptr, *np_float64 = nullptr;
  PyObject *obj_reduce_ex = nullptr, *obj_reduce = nullptr, *obj_getstate = nullptr;
  PyObject *empty_tuple = nullptr, *zero = nullptr, *one = nullptr, *minus_one = nullptr, *sixteen = nullptr,
           *two = nullptr;
  Names n{};
};

State &st();

}  // namespace velmora::bind::brisq
