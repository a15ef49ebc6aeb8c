// Shared state and helpers of the brisq extension module (the instruction-
// queue builder). Its classes are plain Python classes made at load time;
// their methods are C functions bound as method descriptors, so they show
// their signatures and qualified names like the methods of built-in types.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/gc_pause.h"
#include "runtime/helpers.h"
#include "runtime/pyclass.h"

namespace velmora::rt {}

namespace velmora::bind::brisq {

namespace py = pybind11;
namespace rt = velmora::rt;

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
  static constexpr int kRecordTypes = 15;
  PyObject *record_types[kRecordTypes] = {};  // every record class copied field by field
  // each record class's __init__ when the module loaded, and whether that
  // __init__ ends by calling __post_init__ (see make_record)
  PyObject *record_init[kRecordTypes] = {};
  bool record_post_init[kRecordTypes] = {};
  PyObject *record_post_init_fn[kRecordTypes] = {};  // that __post_init__ (null: none)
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

// ---- wrappers ----
using rt::steal;
inline py::object borrow(PyObject *p) { return py::reinterpret_borrow<py::object>(p); }
[[noreturn]] inline void throw_py() { throw py::error_already_set(); }
[[noreturn]] void raise(PyObject *type, const std::string &msg);
// raise type(msg) with msg given as a Python str (any characters)
[[noreturn]] void raise_obj(PyObject *type, PyObject *msg);

// Run a method body: C++ exceptions become the pending Python exception
// (the runtime's one conversion, runtime/pyclass.h).
template <class F>
PyObject *guarded(F &&f) noexcept {
  return rt::guarded([&]() -> PyObject * { return f().release().ptr(); });
}
using rt::guarded_status;  // for setters: 0, or -1 with the Python error set

// The cyclic garbage collector paused while a compilation makes its many
// records (restored on the way out, errors included).
using GcPause = rt::CollectorPause;

// Keyword list of PyArg_ParseTupleAndKeywords.
inline char **kwl(const char *const *names) { return const_cast<char **>(names); }
inline void parse(PyObject *args, PyObject *kw, const char *fmt, const char *const *names, auto... out) {
  if (!PyArg_ParseTupleAndKeywords(args, kw, fmt, kwl(names), out...)) throw_py();
}

// ---- attributes, calls, type tests (each may run user code) ----
py::object call_method(PyObject *o, PyObject *name);
py::object call_method(PyObject *o, PyObject *name, PyObject *a);
py::object call(PyObject *callable, PyObject *a);
bool is_instance(PyObject *o, PyObject *cls_or_tuple);
using rt::truth;
std::string utf8(PyObject *str_obj);
py::object str_of(PyObject *o);  // str(o)
// text joined from pieces, each a C string or a Python object's str()
py::object concat(std::initializer_list<py::object> parts);
py::object text(const char *utf8_text);
using rt::pyint;
void list_append(PyObject *list, PyObject *item);  // list.append through the object when not a list

// ---- tags and records ----
// One read of self.generate_tag (the core's tag when the property is GenTagMixin's own).
py::object fresh_tag(PyObject *self);
// make_record of a class plain_record_class() accepted for these fields,
// with no Python code run since: the checks are not repeated.
py::object build_record(PyObject *cls, PyObject *tag, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
// cls(tag=tag, **fields); fields in the class's declaration order
py::object make_record(PyObject *cls, PyObject *tag, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
// A new QInsWait / QInsPlaceholder with a fresh tag drawn through self.
py::object new_wait(PyObject *self);
py::object new_placeholder(PyObject *self);
// copy.copy(rec), made directly for the record classes whose copying nobody changed.
py::object shallow_copy(PyObject *rec);
// True when copy.copy of an instance of t would make a new object of t and
// give it a copy of the instance dict: nothing of the copying protocol was
// changed on the class, and no reducer is registered for it.
bool plain_copy_protocol(PyTypeObject *t);
// True when cls is a record class that make_record builds from its fields
// without running user code (its own __init__ and __post_init__ as loaded,
// no descriptor on the fields named).
bool plain_record_class(PyObject *cls, std::initializer_list<PyObject *> fields);
// The top-level channel of a queue: a block's channel, else the queue itself.
py::object top_channel(PyObject *self);

// Index of an exact record class in State::record_types, or -1.
int record_index(PyTypeObject *t);
// Remember each record class's __init__ (once every class exists).
void note_record_classes();

// ---- class building ----
py::object make_class(const char *name, py::tuple bases, const char *doc);
void add_methods(PyObject *cls, PyMethodDef *defs);          // null-name terminated
void add_classmethods(PyObject *cls, PyMethodDef *defs);     // null-name terminated
void add_getsets(PyObject *cls, PyGetSetDef *defs);          // null-name terminated

template <class F>
constexpr PyCFunction cfunc(F f) {
  return VELMORA_FN(f);
}
// The flags of a method that takes (args, kwargs).
constexpr int KW = METH_VARARGS | METH_KEYWORDS;

// ---- parts of the module, in load order ----
void create_handles(py::module_ &m);
void create_queue(py::module_ &m);
void create_channel(py::module_ &m);
void create_blocks(py::module_ &m);

// Shared operations that blocks call directly (the plain queue's versions).
py::object queue_init(PyObject *self, PyObject *freqs, PyObject *envelopes);
py::object channel_init(PyObject *self, PyObject *freqs, PyObject *envelopes);
// The constructor (freqs=None, envelopes=None) of a channel; of a block, which
// also starts with no channel.
void channel_init_args(PyObject *self, PyObject *args, PyObject *kw);
void block_init_args(PyObject *self, PyObject *args, PyObject *kw);
py::object plain_compile(PyObject *self);  // the plain queue's _compile
// Definition records of a table of handles (f_set, e_set), in key order.
void append_definitions(PyObject *out, PyObject *self, PyObject *table_name);
// The list without its placeholders, every jump moved on to the command
// that follows the placeholder it names (through the objects).
py::object resolve_placeholders(PyObject *work_list);
// compile() through the plain-data route: false (having run no user code
// and changed nothing) when the program holds anything it does not take.
bool compile_planned(PyObject *self, PyObject *work, py::object &result);
void queue_clear(PyObject *self);
// A loop count below 1 is refused (a count of 0 would run the body about 2^32 times).
void check_loop_count(PyObject *times);

// Methods of InstructionQ that live in their own files.
PyObject *q_compile_flat(PyObject *self, PyObject *);
PyObject *q_compile(PyObject *self, PyObject *);
PyObject *q_lookup(PyObject *self, PyObject *);
PyObject *q_evlp_gaussian(PyObject *self, PyObject *args, PyObject *kw);
PyObject *q_evlp_cospulse(PyObject *self, PyObject *args, PyObject *kw);
PyObject *q_evlp_square(PyObject *self, PyObject *args, PyObject *kw);

}  // namespace velmora::bind::brisq
