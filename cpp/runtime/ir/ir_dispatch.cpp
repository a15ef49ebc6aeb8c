// Dispatch between the C++ members and Python overrides: a member is run in
// C++ when the one found on the object's class is the runtime's own
// descriptor, through the interpreter otherwise (a user's subclass, a class
// patched at run time), with identical results.
#include "runtime/ir/ir_mechanism.h"
#include "runtime/py/class_lookup.h"

namespace velmora::rt {

using namespace mech;

namespace {
enum Ours : std::uint32_t {
  kOursOverhead = 1,
  kOursWaitTime = 2,
  kOursDuration = 4,
  kOursCheckAttr = 8,
  kOursPackCmd = 16,
  kForeign = 32,  // one of the five is found on the type and is not the runtime's
};

// Which of the dispatched members found on the type are the module's own
// descriptors. The answer is kept on the type's TypeInfo while the type keeps
// its version tag: the interpreter gives a type a new tag whenever the type or
// one of its bases changes (its own method cache relies on the same rule).
const getter kOverheadFns[] = {g_overhead, g_cat_zero, g_halfpre_one};
const getter kWaitTimeFns[] = {g_wait_time, g_cat_zero, g_halfpre_one};
const getter kDurationFns[] = {g_duration, g_sim_duration};
const PyCFunction kCheckAttrFns[] = {m_check_attr, m_cat_check_attr, m_jump_check_attr};

[[gnu::noinline]] std::uint32_t find_ours(PyTypeObject *t, const TypeInfo &ti) {
  const Names &n = names();
  std::uint32_t bits = 0;
  auto note = [&](PyObject *d, bool mine, std::uint32_t bit) {
    if (mine)
      bits |= bit;
    else if (d)
      bits |= kForeign;
  };
  const PyCFunction pack_fns[] = {m_pack_cmd, pack_cmd_frames_fn(), m_cat_pack_cmd};
  PyObject *d = class_finds(t, n.overhead);
  getter overhead = our_getter_of(d, kOverheadFns);
  note(d, overhead, kOursOverhead);
  d = class_finds(t, n.wait_time);
  getter wait_time = our_getter_of(d, kWaitTimeFns);
  note(d, wait_time, kOursWaitTime);
  d = class_finds(t, n.duration);
  getter duration = our_getter_of(d, kDurationFns);
  note(d, duration, kOursDuration);
  d = class_finds(t, n._check_attr);
  PyCFunction check = our_method_of(d, kCheckAttrFns);
  note(d, check, kOursCheckAttr);
  d = class_finds(t, n._pack_cmd);
  PyCFunction pack = our_method_of(d, pack_fns);
  note(d, pack, kOursPackCmd);
  if (has_version_tag(t)) {  // the look-up gives the type a tag when it can
    ti.overhead_fn = overhead;
    ti.wait_time_fn = wait_time;
    ti.duration_fn = duration;
    ti.check_attr_fn = check;
    ti.pack_cmd_fn = pack;
    ti.ours = bits;
    ti.ours_version = type_version(t);
  }
  return bits;
}
inline bool cached(PyTypeObject *t, const TypeInfo &ti) {
  return type_unchanged(ti.ours_version, t);
}
inline std::uint32_t ours(PyTypeObject *t, const TypeInfo &ti) { return cached(t, ti) ? ti.ours : find_ours(t, ti); }

// A member whose descriptor is the runtime's: the C++ virtual for an IR
// class's own descriptor, the descriptor's function for a category's.
py::object run_getter(PyObject *o, const TypeInfo &ti, getter fn, py::object (IRBase::*member)() const,
                      getter virtual_fn) {
  if (fn == virtual_fn || !fn) return (need_cpp(o, ti)->*member)();
  return steal(fn(o, nullptr));
}

// The members through the interpreter (a type that cannot keep a version
// tag, or whose member is not the runtime's).
py::object member_of(PyObject *o, std::uint32_t bit, PyObject *name, getter const TypeInfo::*fn,
                     py::object (IRBase::*member)() const, getter virtual_fn) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  if (cached(t, ti)) {
    if (ti.ours & bit) return run_getter(o, ti, ti.*fn, member, virtual_fn);
  } else if (find_ours(t, ti) & bit) {
    if (cached(t, ti)) return run_getter(o, ti, ti.*fn, member, virtual_fn);
    return attr_of(o, name);  // no tag to keep the answer by: the interpreter's look-up
  }
  return attr_of(o, name);
}
}  // namespace

py::object overhead_of(PyObject *o) {
  return member_of(o, kOursOverhead, names().overhead, &TypeInfo::overhead_fn, &IRBase::overhead, g_overhead);
}
py::object wait_time_of(PyObject *o) {
  return member_of(o, kOursWaitTime, names().wait_time, &TypeInfo::wait_time_fn, &IRBase::wait_time, g_wait_time);
}
py::object duration_of(PyObject *o) {
  return member_of(o, kOursDuration, names().duration, &TypeInfo::duration_fn, &IRBase::duration, g_duration);
}

namespace {
// _check_attr by the runtime's function `fn` (the C++ virtual for an IR class's own).
void run_check_attr(PyObject *o, const TypeInfo &ti, PyCFunction fn) {
  if (fn == m_check_attr || !fn) return need_cpp(o, ti)->check_attr();
  steal(fn(o, nullptr));
}
bool own_pack_cmd(PyCFunction fn) { return fn == m_pack_cmd || fn == pack_cmd_frames_fn(); }
}  // namespace

void check_attr_of(PyObject *o) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  if ((ours(t, ti) & kOursCheckAttr) && cached(t, ti)) return run_check_attr(o, ti, ti.check_attr_fn);
  steal(PyObject_CallMethodNoArgs(o, names()._check_attr));
}
py::object pack_cmd_of(PyObject *o) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  if ((ours(t, ti) & kOursPackCmd) && cached(t, ti)) {
    if (own_pack_cmd(ti.pack_cmd_fn)) return need_cpp(o, ti)->pack_cmd();
    return steal(ti.pack_cmd_fn(o, nullptr));
  }
  return steal(PyObject_CallMethodNoArgs(o, names()._pack_cmd));
}
namespace {
// The text contract through the Python members (a class that overrides _check_attr).
[[gnu::noinline]] py::object python_text(PyObject *o) {
  check_attr_of(o);
  return pack_cmd_of(o);
}
[[gnu::noinline]] py::object python_pack_cmd(PyObject *o) { return pack_cmd_of(o); }
}  // namespace

py::object text_of(PyObject *o, const TypeInfo &ti, std::string *buf) {
  PyTypeObject *t = Py_TYPE(o);
  if (!(ours(t, ti) & kOursCheckAttr) || !cached(t, ti)) return python_text(o);
  // check_attr may run Python code that changes the object's class; the old
  // class (and its cache entry `ti`) must live until we are done with them.
  py::object keep = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
  run_check_attr(o, ti, ti.check_attr_fn);
  // Looked up again: a subclass's Python mapping_target may have changed the
  // class, or replaced the object's class by another.
  if (Py_TYPE(o) != t || !(ours(t, ti) & kOursPackCmd) || !cached(t, ti)) return python_pack_cmd(o);
  if (!own_pack_cmd(ti.pack_cmd_fn)) return steal(ti.pack_cmd_fn(o, nullptr));
  IRBase *p = need_cpp(o, ti);
  if (buf) {
    buf->clear();
    if (p->pack_into(*buf)) return py::object();
  }
  return p->pack_cmd();
}
py::object text_of(PyObject *o) { return text_of(o, type_info(Py_TYPE(o))); }

bool keeps_module_str(PyTypeObject *t) { return t->tp_str == slot_str; }

bool exact(PyObject *o) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  return ti.reg && ti.reg->type == t && t->tp_str == slot_str && !(ours(t, ti) & kForeign);
}

}  // namespace velmora::rt
