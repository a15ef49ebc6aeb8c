// Records made and copied by the builder: fresh tags, construction and
// shallow copies. The assembler's record classes are data classes; while
// nothing of their construction or copying was changed, a record is made
// directly from its instance dict, with the same result as the call.
#include "records.h"
#include "core/tag.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

namespace velmora::bind::brisq {

int record_index(PyTypeObject *t) {
  const State &s = st();
  for (int i = 0; i < State::kRecordTypes; ++i)
    if (s.record_types[i] == reinterpret_cast<PyObject *>(t)) return i;
  return -1;
}

void note_record_classes() {
  State &s = st();
  for (int i = 0; i < State::kRecordTypes; ++i) {
    auto *t = reinterpret_cast<PyTypeObject *>(s.record_types[i]);
    s.record_init[i] = rt::kept_member(s.record_types[i], s.n.__init__);
    s.record_post_init_fn[i] = rt::kept_member(s.record_types[i], s.n.__post_init__);
    s.record_post_init[i] = s.record_post_init_fn[i] != nullptr;
  }
}

py::object fresh_tag(PyObject *self) {
  State &s = st();
  // generate_tag is a data descriptor on GenTagMixin: when the class still
  // finds that very property, the read gives the core's fresh tag.
  if (rt::finds_own_property(self, s.n.generate_tag, s.gentag_prop)) {
    char buf[10];
    tag::next_text(buf);
    return steal(PyUnicode_FromStringAndSize(buf, 10));
  }
  return rt::attr(self, s.n.generate_tag);
}

namespace {

// True when calling the record class would store the fields given, in
// order, into a new instance dict and then run __post_init__ if the class
// had one when it was made: plain metaclass, object's __new__, the data
// class's own __init__, plain attribute setting, no descriptor on a field.
bool plain_construction(PyTypeObject *t, int k, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  const State &s = st();
  if (Py_TYPE(t) != &PyType_Type || t->tp_new != PyBaseObject_Type.tp_new) return false;
  if (t->tp_setattro != PyObject_GenericSetAttr) return false;
  if (rt::class_finds(t, s.n.__init__) != s.record_init[k]) return false;
  if (!rt::no_data_descriptor(t, s.n.tag)) return false;
  for (const auto &f : fields)
    if (!rt::no_data_descriptor(t, f.first)) return false;
  return true;
}

}  // namespace

bool plain_copy_protocol(PyTypeObject *t) {
  const State &s = st();
  if (t->tp_new != PyBaseObject_Type.tp_new) return false;
  if (rt::class_finds(t, s.n.__copy__) != nullptr) return false;
  if (rt::class_finds(t, s.n.__setstate__) != nullptr) return false;
  if (rt::class_finds(t, s.n.__reduce_ex__) != s.obj_reduce_ex) return false;
  if (rt::class_finds(t, s.n.__reduce__) != s.obj_reduce) return false;
  if (s.obj_getstate && rt::class_finds(t, s.n.__getstate__) != s.obj_getstate) return false;
  PyObject *reg = PyDict_GetItemWithError(s.copyreg_dispatch, reinterpret_cast<PyObject *>(t));
  if (reg) return false;
  if (PyErr_Occurred()) throw_py();
  return true;
}

bool plain_record_class(PyObject *cls, std::initializer_list<PyObject *> fields) {
  const State &s = st();
  if (!PyType_Check(cls)) return false;
  auto *t = reinterpret_cast<PyTypeObject *>(cls);
  const int k = record_index(t);
  if (k < 0) return false;
  std::initializer_list<std::pair<PyObject *, PyObject *>> none{};
  if (!plain_construction(t, k, none)) return false;
  for (PyObject *f : fields)
    if (!rt::no_data_descriptor(t, f)) return false;
  return rt::class_finds(t, s.n.__post_init__) == s.record_post_init_fn[k];
}

py::object build_record(PyObject *cls, PyObject *tag,
                        std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  const State &s = st();
  auto *t = reinterpret_cast<PyTypeObject *>(cls);
  // as the data class's __init__ does: the fields set in order on a new
  // object (kept in its inline attribute values, no dict of its own yet)
  py::object rec = steal(t->tp_new(t, s.empty_tuple, nullptr));
  if (PyObject_GenericSetAttr(rec.ptr(), s.n.tag, tag) < 0) throw_py();
  for (const auto &f : fields)
    if (PyObject_GenericSetAttr(rec.ptr(), f.first, f.second) < 0) throw_py();
  if (s.record_post_init[record_index(t)]) call_method(rec.ptr(), s.n.__post_init__);
  return rec;
}

py::object make_record(PyObject *cls, PyObject *tag,
                       std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  State &s = st();
  auto *t = reinterpret_cast<PyTypeObject *>(cls);
  const int k = PyType_Check(cls) ? record_index(t) : -1;
  if (k >= 0 && plain_construction(t, k, fields)) return build_record(cls, tag, fields);
  py::object d = steal(PyDict_New());
  if (PyDict_SetItem(d.ptr(), s.n.tag, tag) < 0) throw_py();
  for (const auto &f : fields)
    if (PyDict_SetItem(d.ptr(), f.first, f.second) < 0) throw_py();
  return steal(PyObject_Call(cls, s.empty_tuple, d.ptr()));
}

py::object new_wait(PyObject *self) {
  py::object tag = fresh_tag(self);
  return make_record(st().QInsWait, tag.ptr(), {});
}

py::object new_placeholder(PyObject *self) {
  py::object tag = fresh_tag(self);
  return make_record(st().QInsPlaceholder, tag.ptr(), {});
}

py::object shallow_copy(PyObject *rec) {
  PyTypeObject *t = Py_TYPE(rec);
  if (record_index(t) >= 0 && plain_copy_protocol(t)) {
    PyObject *src = PyObject_GenericGetDict(rec, nullptr);
    if (src) {
      py::object srcd = steal(src);
      py::object d = steal(PyDict_Copy(src));
      return rt::new_with_dict(t, d);
    }
    PyErr_Clear();
  }
  return call(st().copy_copy, rec);
}

}  // namespace velmora::bind::brisq
