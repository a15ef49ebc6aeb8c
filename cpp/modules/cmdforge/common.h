// Shared state and helpers of the cmdforge extension module.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cmdforge/envelope.h"
#include "core/cmdforge/words.h"
#include "runtime/helpers.h"

namespace velmora::bind::cmdforge {

namespace py = pybind11;
namespace rt = ::velmora::rt;
namespace core = ::velmora::cmdforge;  // the command-word and envelope-memory engine

// The module's own record classes. Queues are packed directly in C++ when a
// record's type is exactly one of these; any other type (a user subclass)
// goes through bytes(rec).
enum Kind : int {
  K_NONE = 0,
  K_KVX,
  K_WAIT,
  K_WAITTRIG,
  K_END,
  K_FRAME,
  K_INCPHASE,
  K_RESETF,
  K_MOV,
  K_PLAYZERO,
  K_PLAYWAVE,
  K_JUMP,
  K_JUMPREG,
  K_JUMPJUDGE,
  K_CAPTURE,
  K_ENVELOP,
  K_PROBE,
  K_PTRIGDELAY,
  K_PWAITTRIG,
  K_PJUMP,
  K_COUNT
};

// Interned attribute and key names.
struct Names {
  PyObject *tag, *freq, *phase, *frame, *frame_idx, *type, *type2head, *reg, *value, *width, *envelop,
      *envelop_slice, *amp, *attach_freq, *attach_phase, *target, *ins_idx, *mask, *probe_delay, *ch_flag, *delay,
      *all, *ad, *da, *overhead, *start, *stop, *sample, *Waveform, *wf, *global_config,
      *_check_attr, *_pack_cmd, *list2bytes, *lower, *OUTSrate, *play_zero_step, *capture_step,
      *max_capture_width, *envelope_dtype, *envelope_step, *envelope_quant, *envelope_cache, *envelope_head,
      *ch_map, *ad_delay, *da_delay, *capture_count, *capture_points, *drive2probe, *raw_cmdq, *probe_cmdq,
      *drive_cmdq, *envelop_cache, *frame_symbol, *envelop_symbol, *drive_symbol, *probe_symbol,
      *_clear_drive_cache, *extract_envelop, *extract_frame, *divide_cmd, *_link_wave, *_optimize_probe_q,
      *_optimize_drive_q, *_link_jump, *generate_tag;
};

struct State {
  PyObject *module = nullptr;       // the cmdforge module (lives for the process)
  PyObject *module_dict = nullptr;  // its namespace
  PyObject *types[K_COUNT] = {};    // record classes
  PyObject *qnumber = nullptr;
  PyObject *gentag = nullptr;
  PyObject *assembler = nullptr;
  PyObject *assembly_error = nullptr;
  PyObject *struct_error = nullptr;
  PyObject *np = nullptr;
  PyObject *np_ndarray = nullptr;
  PyObject *np_int16 = nullptr;
  PyObject *copy_copy = nullptr;
  PyObject *builtin_round = nullptr;
  PyObject *empty_tuple = nullptr;
  PyObject *zero = nullptr;  // the int 0
  Names n{};
  // type -> kind, open addressing on the type's address (see exact_kind)
  static constexpr int kKindSlots = 64;
  PyObject *kind_type[kKindSlots] = {};
  Kind kind_of[kKindSlots] = {};
};

// Fill the type -> kind table once every record class is registered.
void build_kind_table();

State &st();

// ---- small wrappers (the runtime's, and two of this module) ----
using rt::pyint;
using rt::raise;
using rt::steal;
inline py::object borrow(PyObject *p) { return py::reinterpret_borrow<py::object>(p); }
[[noreturn]] inline void throw_py() { throw py::error_already_set(); }
[[noreturn]] void raise_assembly(const std::string &msg);

// Borrowed dict item or null, without the error save/restore of
// PyDict_GetItem (keys here are str, whose look-up cannot fail).
inline PyObject *dict_get(PyObject *d, PyObject *key) {
  PyObject *v = PyDict_GetItemWithError(d, key);
  if (!v && PyErr_Occurred()) PyErr_Clear();
  return v;
}

// Attribute look-up: new reference, or null with no error set when absent.
PyObject *lookup_attr(PyObject *o, PyObject *name);

// Text helpers.
std::string to_utf8(PyObject *str_obj);
std::string repr_of(PyObject *o);
std::string str_of(PyObject *o);
std::string type_name(PyObject *o);  // type(o).__name__

// Exact kind of a record (K_NONE when the type is not one of ours).
Kind exact_kind(PyObject *o);
bool is_instance(PyObject *o, Kind k);

// Settings table access (global_config read now).
py::object config();
py::object cfg(PyObject *key);  // KeyError when missing

// Numbers.
using rt::exact_int;                              // plain int that fits int64
bool exact_number(PyObject *o, double &d);        // plain float, or plain int within 2^53
double as_double(PyObject *o);                    // PyFloat_AsDouble, raising
double float_of(PyObject *o);                     // float(o), raising
py::object round_obj(PyObject *q);                // round(q) -> int
py::object round_quotient_obj(PyObject *a, PyObject *b);  // round(a / b)
py::object trunc_obj(PyObject *q);                // int(q)

// QNumber: value of a box when o is exactly a box, else null (borrowed).
PyObject *qnumber_value(PyObject *o);

// ---- word packing of slot lists (struct.error on failure) ----
py::bytes list2bytes_drive(py::handle cmd);
py::bytes list2bytes_probe(py::handle cmd);
// Write a Python slot list into out (32 or 16 bytes), raising struct.error.
void pack_slot_list_drive(PyObject *list, std::uint8_t *out);
void pack_slot_list_probe(PyObject *list, std::uint8_t *out);
[[noreturn]] void raise_slot_range_drive(int slot, const std::string &value_text);
[[noreturn]] void raise_slot_range_probe(int slot, const std::string &value_text);

// ---- frequency / phase words ----
py::object frequency_word_obj(PyObject *freq);
py::object phase_word_obj(PyObject *phase);
// Fast forms with given rate; false when the generic path must decide.
bool frequency_word_fast(double freq, double rate, std::int64_t &out);

// ---- records ----
void create_records(py::module_ &m);
py::object new_record(Kind k, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
py::object shallow_copy(PyObject *rec);
// Shallow copies of n records, each exactly one of our classes (envelope
// definitions excepted), appended to the list `out` in order.
void shallow_copy_run(PyObject *const *recs, Py_ssize_t n, PyObject *out);
py::object fresh_tag();

// Settings snapshot for the packing fast path: a field is usable only when
// the setting is a plain number; otherwise records go the generic way.
// `gen` names the snapshot: it changes whenever a loaded snapshot differs
// from the one loaded before, so packed words can be stamped with it.
struct FastSettings {
  bool rate_ok = false, pzs_ok = false, estep_ok = false, cstep_ok = false, maxw_ok = false;
  double rate = 0, pzs = 0, estep = 0, cstep = 0, maxw = 0;
  std::uint32_t gen = 0;
  void load();
};

// What the fast path learnt about a record while packing it: whether its
// word depends only on plain immutable values in its instance dict (so the
// word may be kept while that dict is unchanged), and the one mutable table
// (type2head or ch_flag) that it read, if any.
// When `reads` is set, every value read from the record's inline values is
// noted there with its place (a record read through a dict is not noted:
// `inline_only` turns false).
struct FastReads {
  bool inline_only = true;
  std::vector<std::uint8_t> slots;
  std::vector<PyObject *> values;  // borrowed
  void clear() {
    inline_only = true;
    slots.clear();
    values.clear();
  }
};

struct FastInfo {
  bool cacheable = true;
  PyObject *table = nullptr;  // borrowed from the record's dict
  FastReads *reads = nullptr;
};

// True for the kinds whose word reads nothing of the record.
bool constant_word(Kind k);

// Pack one record into out (32 bytes for drive records of ours, 16/48 for
// probe records). `dict` is the record's instance dict (borrowed, may be
// null for the constant kinds). Returns the number of bytes written, or 0
// when the fast path cannot decide (the caller then uses bytes(rec)).
std::size_t drive_fast(Kind k, PyObject *rec, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info);
std::size_t probe_fast(Kind k, PyObject *rec, PyObject *dict, const FastSettings &s, std::uint8_t *out,
                       FastInfo &info);

// Overhead of a drive record in seconds as a float object (Python protocol
// for anything that is not exactly ours).
py::object overhead_of(PyObject *rec);

// ---- envelopes ----
void create_envelope_support(py::module_ &m);
py::bytes envelope_bytes(PyObject *rec);
py::object align_envelope_step(PyObject *nbytes);

// Envelope layout prepared without touching the assembler: the new memory
// image, the symbol map and the slice of every envelope. commit() writes
// the image into the channel's array and the slices into the records.
struct EnvStage {
  py::object memory;
  std::unique_ptr<core::EnvelopeImage> image;
  py::dict symbol;
  std::vector<std::pair<py::object, py::object>> slices;
  void stage(PyObject *memory_array, const std::vector<py::object> &envelopes);
  void commit();
};

// ---- assembler ----
void create_assembler(py::module_ &m);

}  // namespace velmora::bind::cmdforge
