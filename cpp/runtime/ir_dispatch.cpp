// Dispatch between the C++ members and Python overrides: a member is run in
// C++ when the one found on the object's class is the runtime's own
// descriptor, through the interpreter otherwise (a user's subclass, a class
// patched at run time), with identical results.
#include "runtime/ir_mechanism.h"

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
[[gnu::noinline]] std::uint32_t find_ours(PyTypeObject *t, const TypeInfo &ti) {
  const Names &n = names();
  std::uint32_t bits = 0;
  auto note = [&](PyObject *d, bool mine, std::uint32_t bit) {
    if (mine)
      bits |= bit;
    else if (d)
      bits |= kForeign;
  };
  PyObject *d = _PyType_Lookup(t, n.overhead);
  note(d, our_getter(d, g_overhead), kOursOverhead);
  d = _PyType_Lookup(t, n.wait_time);
  note(d, our_getter(d, g_wait_time), kOursWaitTime);
  d = _PyType_Lookup(t, n.duration);
  note(d, our_getter(d, g_duration), kOursDuration);
  d = _PyType_Lookup(t, n._check_attr);
  note(d, our_method(d, m_check_attr), kOursCheckAttr);
  d = _PyType_Lookup(t, n._pack_cmd);
  note(d, our_pack_cmd(d), kOursPackCmd);
  if (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) {  // _PyType_Lookup gives the type a tag when it can
    ti.ours = bits;
    ti.ours_version = t->tp_version_tag;
  }
  return bits;
}
inline std::uint32_t ours(PyTypeObject *t, const TypeInfo &ti) {
  if ((t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && ti.ours_version != 0 && ti.ours_version == t->tp_version_tag)
    return ti.ours;
  return find_ours(t, ti);
}
}  // namespace

py::object overhead_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursOverhead) return need_cpp(o, ti)->overhead();
  return attr_of(o, names().overhead);
}
py::object wait_time_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursWaitTime) return need_cpp(o, ti)->wait_time();
  return attr_of(o, names().wait_time);
}
py::object duration_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursDuration) return need_cpp(o, ti)->duration();
  return attr_of(o, names().duration);
}
void check_attr_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursCheckAttr) {
    need_cpp(o, ti)->check_attr();
    return;
  }
  PyObject *r = PyObject_CallMethodNoArgs(o, names()._check_attr);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
}
py::object pack_cmd_of(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  if (ours(Py_TYPE(o), ti) & kOursPackCmd) return need_cpp(o, ti)->pack_cmd();
  PyObject *r = PyObject_CallMethodNoArgs(o, names()._pack_cmd);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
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
  if (!(ours(t, ti) & kOursCheckAttr)) return python_text(o);
  IRBase *p = need_cpp(o, ti);
  // check_attr may run Python code that changes the object's class; the old
  // class (and its cache entry `ti`) must live until we are done with them.
  py::object keep = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
  p->check_attr();
  // Looked up again: a subclass's Python mapping_target may have changed the
  // class, or replaced the object's class by another.
  if (Py_TYPE(o) != t || !(ours(t, ti) & kOursPackCmd)) return python_pack_cmd(o);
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
