/*
 * Wraps the CPython calls that translation code needs: interned attribute names, attribute reads
 * and writes, a tuple copy of a sequence and a list check, and sorts an item into the unfolding's
 * kinds by its Python type. A failed call throws py::error_already_set with the Python error still
 * set, so callers need no null checks. Returned py::object values own their reference.
 */
#include "modules/_translate/translate.h"
#include "runtime/ir.h"

namespace velmora::bind::translate {

namespace {
PyObject *intern(const char *s) {
  PyObject *k = PyUnicode_InternFromString(s);
  if (!k) throw py::error_already_set();
  return k;  // kept for good
}
}  // namespace

const Keys &keys() {
  // Filled by position, so the order must match the fields of Keys. It is built on the first call;
  // if that throws, the next call tries again.
  static const Keys k{intern("tag"),         intern("line"),          intern("ir_sub"),
                      intern("wait_time"),   intern("index_map"),     intern("instr_target_map"),
                      intern("kernel"),      intern("envelope"),      intern("envelop_slice"),
                      intern("wave"),        intern("freq_list"),     intern("name"),
                      intern("waveform"),    intern("offset"),        intern("size"),
                      intern("tobytes"),     intern("get_longest_len"), intern("get_envelope"),
                      intern("get_waveform"), intern("get_freqlist"), intern("get_demodulation"),
                      intern("gen_program"), intern("get_arb"),       intern("ddr_play_bwidth")};
  return k;
}

py::object getattr(PyObject *o, PyObject *name) {
  PyObject *r = PyObject_GetAttr(o, name);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

void setattr(PyObject *o, PyObject *name, PyObject *value) {
  if (PyObject_SetAttr(o, name, value) < 0) throw py::error_already_set();
}

py::object snapshot(PyObject *seq) {
  // A list is copied, so later changes to it do not reach the snapshot; an exact tuple comes back
  // as itself with one more reference.
  PyObject *t = PySequence_Tuple(seq);
  if (!t) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(t);
}

void require_list(PyObject *v, const char *fname) {
  // Subclasses of list pass too; tuples and other sequences are refused.
  if (!PyList_Check(v)) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'ir_list' must be a list, not %.200s", fname, Py_TYPE(v)->tp_name);
    throw py::error_already_set();
  }
}

velmora::translate::ItemInfo item_info(PyObject *o) {
  namespace tr = velmora::translate;
  tr::ItemInfo info;
  const rt::TypeInfo &ti = rt::type_info(Py_TYPE(o));
  info.cats = ti.cats;
  switch (ti.kind) {
    case rt::Kind::IRNop:
      info.kind = tr::Kind::nop;
      break;
    case rt::Kind::IRDelay:
      info.kind = tr::Kind::delay;
      break;
    case rt::Kind::IRWait:
      info.kind = tr::Kind::wait;
      break;
    case rt::Kind::IRTimingPlaceholder:
      info.kind = tr::Kind::timing_label;
      break;
    // Other types keep the kind ItemInfo starts with, though their category bits are already set.
    default:
      break;
  }
  return info;
}

}  // namespace velmora::bind::translate
