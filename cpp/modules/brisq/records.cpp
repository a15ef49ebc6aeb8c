// Records made and copied by the builder: fresh tags, construction and
// shallow copies. The assembler's record classes are data classes; while
// nothing of their construction or copying was changed, a record is made
// directly from its instance dict, with the same result as the call.
#include "records.h"
#include "core/tag.h"
#include "runtime/py/class_lookup.h"
#include "runtime/py/pyclass.h"

#include <stdexcept>
#include <vector>

namespace velmora::bind::brisq {

int record_index(PyTypeObject *t) {
  const State &s = st();
  for (int i = 0; i < s.record_count; ++i)
    if (s.record_types[i] == reinterpret_cast<PyObject *>(t)) return i;
  return -1;
}

void add_record_class(PyObject *cls) {
  State &s = st();
  if (!PyType_Check(cls) || s.record_count >= State::kRecordTypes) throw std::logic_error("too many record classes");
  s.record_types[s.record_count++] = cls;
}

void guard_record_classes() {
  State &s = st();
  // every record field (any may be given to a record of any class)
  std::vector<PyObject *> fields{s.n.tag};
  for (int i = 0; i < s.record_count; ++i) {
    py::object f = rt::optional_attr(s.record_types[i], rt::key("__dataclass_fields__"));
    if (!f || !PyDict_Check(f.ptr())) continue;
    Py_ssize_t pos = 0;
    PyObject *name, *v;
    while (PyDict_Next(f.ptr(), &pos, &name, &v)) fields.push_back(name);  // held by the classes
  }
  for (int k = 0; k < s.record_count; ++k) {
    PyObject *cls = s.record_types[k];
    auto *t = reinterpret_cast<PyTypeObject *>(cls);
    // names watched: what the class defines, __post_init__ and the fields
    std::vector<PyObject *> names = rt::defined_names(cls);
    names.push_back(s.n.__post_init__);
    names.insert(names.end(), fields.begin(), fields.end());
    s.record_guards[k] = new rt::ClassGuard(cls, names);  // kept for the life of the process
    const rt::ClassGuard &g = *s.record_guards[k];
    bool builds = Py_TYPE(t) == &PyType_Type && t->tp_new == PyBaseObject_Type.tp_new &&
                  t->tp_setattro == PyObject_GenericSetAttr;
    for (PyObject *name : fields) builds = builds && rt::no_data_descriptor(t, name);
    s.record_builds_plainly[k] = builds;
    s.record_copies_plainly[k] =
        t->tp_new == PyBaseObject_Type.tp_new && !g.as_made("__copy__") && !g.as_made("__setstate__") &&
        g.as_made("__reduce_ex__") == s.obj_reduce_ex && g.as_made("__reduce__") == s.obj_reduce &&
        (!s.obj_getstate || g.as_made("__getstate__") == s.obj_getstate);
    s.record_post_init[k] = g.as_made("__post_init__") != nullptr;
  }
}

bool record_unchanged(int k) { return k >= 0 && st().record_guards[k]->unchanged(); }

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

bool plain_copy_protocol(int k, PyTypeObject *t) {
  const State &s = st();
  if (!record_unchanged(k) || !s.record_copies_plainly[k]) return false;
  PyObject *reg = PyDict_GetItemWithError(s.copyreg_dispatch, reinterpret_cast<PyObject *>(t));
  if (reg) return false;
  if (PyErr_Occurred()) throw_py();
  return true;
}

bool plain_record_class(PyObject *cls) {
  if (!PyType_Check(cls)) return false;
  const int k = record_index(reinterpret_cast<PyTypeObject *>(cls));
  return record_unchanged(k) && st().record_builds_plainly[k];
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
  if (plain_record_class(cls)) return build_record(cls, tag, fields);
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
  if (plain_copy_protocol(record_index(t), t)) {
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
