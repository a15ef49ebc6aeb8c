// The cmdforge module's state: its interned names, record classes and the
// type -> kind table, with the module's error raisers and dict look-up.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/cmdforge/words.h"
#include "runtime/py/class_guard.h"
#include "runtime/py/helpers.h"

namespace velmora::bind::cmdforge {

namespace py = pybind11;
namespace rt = ::velmora::rt;
namespace core = ::velmora::cmdforge;  // the command-word and envelope-memory engine

// The module's own record classes. Queues are packed directly in C++ when a
// record's type is exactly one of these and the class is still as the module
// made it; any other record (a user subclass, a class patched at run time)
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
  // whether each record class is as the module made it: every member of its
  // classes and every name the module reads of a record (made once, kept)
  const rt::ClassGuard *guards[K_COUNT] = {};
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

// Fill the type -> kind table and make the classes' guards once every record
// class is registered.
void build_kind_table();

State &st();

using rt::pyint;
using rt::raise;
using rt::steal;
[[noreturn]] void raise_assembly(const std::string &msg);

// Borrowed dict item or null, without the error save/restore of
// PyDict_GetItem (keys here are str, whose look-up cannot fail).
inline PyObject *dict_get(PyObject *d, PyObject *key) {
  PyObject *v = PyDict_GetItemWithError(d, key);
  if (!v && PyErr_Occurred()) PyErr_Clear();
  return v;
}

// Exact kind of a record: K_NONE when its type is not one of ours, or is but
// was changed since the module made it (a fast path then goes through the
// record). Runs no Python code.
Kind exact_kind(PyObject *o);
// Whether the class of kind k is as the module made it.
inline bool kind_unchanged(Kind k) { return st().guards[k] && st().guards[k]->unchanged(); }
bool is_instance(PyObject *o, Kind k);

}  // namespace velmora::bind::cmdforge
