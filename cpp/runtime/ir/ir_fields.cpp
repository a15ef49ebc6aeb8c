// Field access of IR objects, the one read rule of every pass and of the IR
// classes' own texts (ir_read.h): the instance dict of the module's own exact
// classes read and written directly while the class finds nothing of the
// field's name, the attribute protocol for anything else; typed reads as
// int64 / double with the interpreter's conversions as the fallback.
#include "runtime/ir/ir_mechanism.h"
#include "runtime/ir/ir_read.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/instance_dict.h"

namespace velmora::rt {

using namespace mech;

// --------------------------------------------------------------- fields -----

namespace {
// The instance dict of one of the module's objects (borrowed; made when missing).
PyObject *dict_of(PyObject *self) {
  PyObject *d = instance_dict(self);
  if (!d) throw py::error_already_set();
  return d;
}
}  // namespace

// ------------------------------------------------------- the read rule -----
//
// Whether a class finds nothing of a field's name is the interpreter's type
// look-up; its answer is kept per class and name while the class keeps its
// version tag, as the interpreter's own method cache keeps it. Any change of
// the class or of a base (an attribute set or deleted, a __getattribute__ put
// on it, through type.__setattr__ or a metaclass's) takes the tag away, so
// the next read asks the type again. A class without a valid tag (just
// changed, or the interpreter has run out of tags: over four billion class
// changes, not reachable in practice) is asked every time, as before.

FieldReadCache::~FieldReadCache() { clear(); }

void FieldReadCache::clear() {
  // The names are exact strs: releasing them runs no Python code.
  for (std::uintptr_t &s : slots) {
    if (s) Py_DECREF(reinterpret_cast<PyObject *>(s & ~std::uintptr_t{1}));
    s = 0;
  }
  used = 0;
}

namespace {
inline std::size_t home_slot(PyObject *name) {
  const auto v = reinterpret_cast<std::uintptr_t>(name);
  return static_cast<std::size_t>(((v >> 4) * 0x9E3779B97F4A7C15ull) >> 58) & (FieldReadCache::kSlots - 1);
}

// The type look-up, its answer kept when the class had one version tag all
// through it (no Python code run from the look-up changed the class meanwhile).
[[gnu::noinline]] bool learn_finds_nothing(PyTypeObject *t, const TypeInfo &ti, PyObject *name) {
  unsigned int before = type_version(t);
  bool nothing = class_finds(t, name) == nullptr;
  if (!before && has_version_tag(t)) {  // the look-up gave the class its tag: ask again under it
    before = type_version(t);
    nothing = class_finds(t, name) == nullptr;
  }
  if (!type_unchanged(before, t) || !PyUnicode_CheckExact(name)) return nothing;
  if (!ti.field_reads) ti.field_reads = std::make_unique<FieldReadCache>();
  FieldReadCache &c = *ti.field_reads;
  if (c.version != before) {
    c.clear();
    c.version = before;
  }
  if ((c.used + 1) * 4 > FieldReadCache::kSlots * 3) c.clear();  // full: start again (the version stays)
  std::size_t i = home_slot(name);
  while (c.slots[i]) i = (i + 1) & (FieldReadCache::kSlots - 1);
  Py_INCREF(name);
  c.slots[i] = reinterpret_cast<std::uintptr_t>(name) | (nothing ? 1u : 0u);
  ++c.used;
  return nothing;
}

// Whether the class (a bound class itself) finds nothing of `name`.
inline bool finds_nothing(PyTypeObject *t, const TypeInfo &ti, PyObject *name) {
  const FieldReadCache *c = ti.field_reads.get();
  if (c && type_unchanged(c->version, t)) {
    const auto key = reinterpret_cast<std::uintptr_t>(name);
    for (std::size_t i = home_slot(name);; i = (i + 1) & (FieldReadCache::kSlots - 1)) {
      const std::uintptr_t s = c->slots[i];
      if ((s & ~std::uintptr_t{1}) == key) return s & 1;
      if (!s) break;
    }
  }
  return learn_finds_nothing(t, ti, name);
}

// The rule for an object of type t, a bound class itself.
inline bool own_class_reads_dict(PyTypeObject *t, const TypeInfo &ti, PyObject *name) {
  return t->tp_getattro == PyObject_GenericGetAttr  // no __getattribute__ / __getattr__ put on the class
         && finds_nothing(t, ti, name);             // nothing of that name on the class (no user code)
}
}  // namespace

namespace mech {
namespace {
// The five base fields of a fresh object, in their order (tag and kernel
// written over per object). One key more was put in and taken out again: the
// table grew to the size that leaves room for four more fields, and a copy is
// still one block copy (one removed entry of six), so most objects' own
// fields go in without growing it.
PyObject *base_shape() {
  const Names &n = names();
  py::object d = steal(PyDict_New());
  py::object zero = steal(PyLong_FromLong(0));
  py::object spare = steal(PyUnicode_FromString("base shape: grown by one"));
  for (PyObject *k : {n.tag, n.real_wait_time, n.line, n.kernel, n.index_map})
    if (PyDict_SetItem(d.ptr(), k, k == n.real_wait_time || k == n.line ? zero.ptr() : Py_None) < 0)
      throw py::error_already_set();
  if (PyDict_SetItem(d.ptr(), spare.ptr(), Py_None) < 0 || PyDict_DelItem(d.ptr(), spare.ptr()) < 0)
    throw py::error_already_set();
  return d.release().ptr();  // kept for the life of the process
}
}  // namespace

bool fill_base_dict(const IRBase &self, PyObject *tag, PyObject *kernel) {
  if constexpr (!kWholeFirstDict) {
    (void)self, (void)tag, (void)kernel;
    return false;
  } else {
    PyObject *o = self.self;
    PyTypeObject *t = Py_TYPE(o);
    if (t != self.own_type || t->tp_getattro != PyObject_GenericGetAttr) return false;
    const Names &n = names();
    const TypeInfo &ti = type_info(t);
    for (PyObject *k : {n.tag, n.real_wait_time, n.line, n.kernel, n.index_map})
      if (!finds_nothing(t, ti, k)) return false;
    static PyObject *const shape = base_shape();
    py::object before = steal(PyObject_GenericGetDict(o, nullptr));
    // A field already there (a second __init__), or the dict held elsewhere too (read through
    // __dict__ before __init__): field by field, as before.
    if (PyDict_GET_SIZE(before.ptr()) != 0 || Py_REFCNT(before.ptr()) > 2) return false;
    py::object d = steal(PyDict_Copy(shape));
    py::object index_map = steal(PyDict_New());
    if (PyDict_SetItem(d.ptr(), n.tag, tag) < 0 ||
        (kernel != Py_None && PyDict_SetItem(d.ptr(), n.kernel, kernel) < 0) ||  // the shape holds None
        PyDict_SetItem(d.ptr(), n.index_map, index_map.ptr()) < 0)
      throw py::error_already_set();
    // Code run from the allocations (the collector) may have set a field meanwhile: field by field then.
    if (instance_dict(o) != before.ptr() || PyDict_GET_SIZE(before.ptr()) != 0 || Py_REFCNT(before.ptr()) > 2) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    if (PyObject_GenericSetDict(o, d.ptr(), nullptr) < 0) throw py::error_already_set();
    return true;
  }
}
}  // namespace mech

bool reads_dict(PyObject *o, PyObject *name) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  if (!ti.reg || ti.reg->type != t) return false;  // a user's subclass, or no IR object
  return own_class_reads_dict(t, ti, name);
}

py::object find_field(PyObject *o, PyObject *name) {
  if (reads_dict(o, name)) {
    PyObject *v = PyDict_GetItemWithError(dict_of(o), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  PyObject *v = PyObject_GetAttr(o, name);
  if (v) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::object();
}

py::object field(PyObject *o, PyObject *name) {
  if (reads_dict(o, name)) {
    PyObject *v = PyDict_GetItemWithError(dict_of(o), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return steal(PyObject_GetAttr(o, name));  // the interpreter's AttributeError when missing
}

void set_field(PyObject *o, PyObject *name, PyObject *value) {
  if (reads_dict(o, name)) {
    if (PyDict_SetItem(dict_of(o), name, value) < 0) throw py::error_already_set();
    return;
  }
  if (PyObject_SetAttr(o, name, value) < 0) throw py::error_already_set();
}

// An IR object's own reads and writes (its text, its members) take the same
// rule. The C++ object knows its own class: an object of exactly that class
// needs no look-up in the type cache to know the dict may be read directly.
namespace {
bool own_reads_dict(const IRBase &b, PyObject *name) {
  PyTypeObject *t = Py_TYPE(b.self);
  return t == b.own_type && own_class_reads_dict(t, type_info(t), name);
}
}  // namespace

py::object IRBase::find(PyObject *name) const {
  if (!plain()) return find_field(self, name);
  if (own_reads_dict(*this, name)) {
    PyObject *v = PyDict_GetItemWithError(dict_of(self), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::object();
  }
  return find_field(self, name);
}
py::object IRBase::get(PyObject *name) const {
  if (plain() && own_reads_dict(*this, name)) {
    PyObject *v = PyDict_GetItemWithError(dict_of(self), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return steal(PyObject_GetAttr(self, name));  // the interpreter's AttributeError
  }
  return field(self, name);
}
void IRBase::set(PyObject *name, py::handle value) const {
  if (plain() && own_reads_dict(*this, name)) {
    if (PyDict_SetItem(dict_of(self), name, value.ptr()) < 0) throw py::error_already_set();
    return;
  }
  set_field(self, name, value.ptr());
}

}  // namespace velmora::rt
