// What the runtime's IR files share among themselves (not exported): the
// interned field names, the registry of bound classes and category types,
// the C++ object of an instance, the built-in member functions whose presence
// on a type the dispatch tests, and the slot functions.
#pragma once

#include <Python.h>
#include <descrobject.h>

#include <cstdint>
#include <vector>

#include "runtime/ir/ir_bind.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

namespace velmora::rt::mech {

namespace pyd = pybind11::detail;

struct Names {
  PyObject *tag, *real_wait_time, *line, *kernel, *index_map, *ir_sub, *irhead, *wait_trig, *b_width, *mode,
      *_wait_time, *sim_ir_type, *target, *cmd_idx, *instr_target_map, *overhead, *wait_time, *duration,
      *_pack_cmd, *_check_attr, *get;
};
const Names &names();

// Registered classes (in binding order), IRBase and the ten category types.
std::vector<Registered *> &registry();
const Registered *find_registered(PyTypeObject *t);
// The bound class of each kind (null until the IR module has bound it).
const Registered **by_kind();
extern PyTypeObject *irbase_type;
extern PyTypeObject *cat_types[10];
extern PyObject *abstract_members[4];  // IRBase's _check_attr, _pack_cmd, overhead, wait_time

// ---- the C++ object of an instance ------------------------------------------
inline pyd::instance *inst_of(PyObject *o) { return reinterpret_cast<pyd::instance *>(o); }
[[noreturn]] void raise_uninitialised(PyObject *o);
IRBase *need_cpp(PyObject *o, const TypeInfo &ti);
inline IRBase *need_cpp(PyObject *o) { return need_cpp(o, type_info(Py_TYPE(o))); }
// The C++ object of an instance whose class combines several bound classes
// (null when it is not made yet).
IRBase *combined_cpp(PyObject *o, const TypeInfo &ti);
// Makes the C++ object(s) of an instance whose __init__ has not run yet (no
// field is set), or returns the one it has.
IRBase *construct_cpp(PyObject *o, const TypeInfo &ti);
// The five base fields of a fresh object of one of the module's exact
// classes written in one step (tag, 0, 0, kernel, a new dict) where that pays
// (rt::kWholeFirstDict): false, with nothing done, when the object's dict
// already holds a field or its class finds one of the names (the fields are
// then set one by one).
bool fill_base_dict(const IRBase &self, PyObject *tag, PyObject *kernel);

// ---- the built-in members ---------------------------------------------------
PyObject *g_overhead(PyObject *self, void *);
PyObject *g_wait_time(PyObject *self, void *);
PyObject *g_duration(PyObject *self, void *);
PyObject *g_generate_tag(PyObject *, void *);
PyObject *m_pack_cmd(PyObject *self, PyObject *);
PyObject *m_pack_cmd_frames(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *m_check_attr(PyObject *self, PyObject *);
PyObject *m_copy(PyObject *self, PyObject *);
PyObject *slot_str(PyObject *self);
// The deallocation of an IR object (ir_dealloc.cpp).
void slot_dealloc(PyObject *self);
// The collector's walk of an IR object (ir_collector.cpp).
int slot_traverse(PyObject *self, visitproc visit, void *arg);
// The members as IRBase and the categories define them.
PyObject *g_cat_zero(PyObject *self, void *);
PyObject *g_halfpre_one(PyObject *self, void *);
PyObject *g_sim_duration(PyObject *self, void *);
PyObject *m_cat_check_attr(PyObject *self, PyObject *);
PyObject *m_jump_check_attr(PyObject *self, PyObject *);
PyObject *m_cat_pack_cmd(PyObject *self, PyObject *);

inline bool our_getter(PyObject *d, getter fn) {
  return d && Py_IS_TYPE(d, &PyGetSetDescr_Type) && reinterpret_cast<PyGetSetDescrObject *>(d)->d_getset->get == fn;
}
inline bool our_method(PyObject *d, PyCFunction fn) {
  return d && Py_IS_TYPE(d, &PyMethodDescr_Type) && reinterpret_cast<PyMethodDescrObject *>(d)->d_method->ml_meth == fn;
}
inline PyCFunction pack_cmd_frames_fn() {
  return VELMORA_FN(m_pack_cmd_frames);
}
inline bool our_pack_cmd(PyObject *d) {
  return our_method(d, m_pack_cmd) || our_method(d, pack_cmd_frames_fn());
}
// The runtime's getter / method function behind a descriptor found on a
// type, when it is one of `fns` (null otherwise).
template <std::size_t N>
getter our_getter_of(PyObject *d, const getter (&fns)[N]) {
  if (!d || !Py_IS_TYPE(d, &PyGetSetDescr_Type)) return nullptr;
  getter g = reinterpret_cast<PyGetSetDescrObject *>(d)->d_getset->get;
  for (getter f : fns)
    if (g == f) return g;
  return nullptr;
}
template <std::size_t N>
PyCFunction our_method_of(PyObject *d, const PyCFunction (&fns)[N]) {
  if (!d || !Py_IS_TYPE(d, &PyMethodDescr_Type)) return nullptr;
  PyCFunction m = reinterpret_cast<PyMethodDescrObject *>(d)->d_method->ml_meth;
  for (PyCFunction f : fns)
    if (m == f) return m;
  return nullptr;
}

// getattr(o, name), raising.
inline py::object attr_of(PyObject *o, PyObject *name) { return steal(PyObject_GetAttr(o, name)); }

}  // namespace velmora::rt::mech

// C++ exceptions of a slot function become the pending Python error.
#define IR_TRY try {
#define IR_CATCH(fail)                   \
  }                                      \
  catch (...) {                          \
    detail::restore_current_exception(); \
    return fail;                         \
  }
