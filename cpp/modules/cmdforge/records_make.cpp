// Making and copying command records: fresh tags, the tables a record's
// __post_init__ sets, new records from C++ and shallow copies.
#include <cmath>
#include <cstring>

#include "records.h"
#include "runtime/py/attr_copy.h"
#include "runtime/py/pyclass.h"
#include "core/cmdforge/words.h"
#include "core/tag.h"

namespace velmora::bind::cmdforge {

py::object fresh_tag() {
  char buf[10];
  tag::next_text(buf);
  return steal(PyUnicode_FromStringAndSize(buf, 10));
}

namespace {

py::dict type2head_for(Kind k) {
  py::dict t;
  if (k == K_RESETF) {
    t["all"] = 0x51;
    t["single"] = 0x41;
    t["phase"] = 0x31;
  } else {
    t["="] = 0x38;
    t["+"] = 0x48;
  }
  return t;
}

py::dict ch_flag_table() {
  py::dict t;
  t["all"] = 3;
  t["ad"] = 2;
  t["da"] = 1;
  return t;
}

}  // namespace

void post_init(Kind k, PyObject *self) {
  const Names &n = st().n;
  switch (k) {
    case K_FRAME:
    case K_INCPHASE:
      rt::set_attr(self, n.frame_idx, st().zero);
      break;
    case K_RESETF:
      rt::set_attr(self, n.frame_idx, st().zero);
      rt::set_attr(self, n.type2head, type2head_for(k).ptr());
      break;
    case K_MOV:
      rt::set_attr(self, n.type2head, type2head_for(k).ptr());
      break;
    case K_PLAYWAVE: {
      rt::set_attr(self, n.frame_idx, st().zero);
      py::object one = pyint(1);
      py::object sl = steal(PySlice_New(st().zero, Py_None, one.ptr()));
      rt::set_attr(self, n.envelop_slice, sl.ptr());
      break;
    }
    case K_ENVELOP: {
      py::object one = pyint(1);
      py::object sl = steal(PySlice_New(st().zero, Py_None, one.ptr()));
      rt::set_attr(self, n.envelop_slice, sl.ptr());
      break;
    }
    case K_JUMP:
    case K_JUMPREG:
    case K_JUMPJUDGE:
    case K_PJUMP:
      rt::set_attr(self, n.ins_idx, st().zero);
      break;
    case K_CAPTURE:
    case K_PTRIGDELAY:
      rt::set_attr(self, n.ch_flag, ch_flag_table().ptr());
      break;
    default:
      break;
  }
}

py::object new_record(Kind k, std::initializer_list<std::pair<PyObject *, PyObject *>> fields) {
  py::dict d;
  for (const auto &f : fields)
    if (PyDict_SetItem(d.ptr(), f.first, f.second) < 0) throw py::error_already_set();
  // a class changed since the module made it is called, as its construction may now differ
  if (!kind_unchanged(k)) return steal(PyObject_Call(st().types[k], st().empty_tuple, d.ptr()));
  const Names &n = st().n;
  switch (k) {
    case K_PTRIGDELAY:
      if (PyDict_SetItem(d.ptr(), n.ch_flag, ch_flag_table().ptr()) < 0) throw py::error_already_set();
      break;
    case K_PJUMP:
      if (PyDict_SetItem(d.ptr(), n.ins_idx, st().zero) < 0) throw py::error_already_set();
      break;
    default:
      break;
  }
  return rt::new_with_dict(reinterpret_cast<PyTypeObject *>(st().types[k]), d);
}

void shallow_copy_run(PyObject *const *recs, Py_ssize_t n, PyObject *out) {
  // Each copy keeps its attributes in its own compact values, allocated with
  // it, where assemble() later reads them; a record whose class or
  // attributes do not allow that gets a copy of its dict. No Python code runs
  // (every record here is exactly one of ours, every name a plain text).
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject *src = PyObject_GenericGetDict(recs[i], nullptr);  // makes it if still inline
    if (!src) {
      PyErr_Clear();
      py::object c = shallow_copy(recs[i]);
      if (PyList_Append(out, c.ptr()) < 0) throw py::error_already_set();
      continue;
    }
    py::object srcd = steal(src);
    PyTypeObject *t = Py_TYPE(recs[i]);
    py::object c = rt::copies_by_attributes(t, src) ? rt::new_with_attributes(t, src)
                                                    : rt::new_with_dict(t, steal(PyDict_Copy(src)));
    if (PyList_Append(out, c.ptr()) < 0) throw py::error_already_set();
  }
}

py::object shallow_copy(PyObject *rec) {
  if (exact_kind(rec) != K_NONE) {
    PyObject *src = PyObject_GenericGetDict(rec, nullptr);
    if (src) {
      py::object srcd = steal(src);
      py::object d = steal(PyDict_Copy(src));
      return rt::new_with_dict(Py_TYPE(rec), d);
    }
    PyErr_Clear();
  }
  return steal(PyObject_CallOneArg(st().copy_copy, rec));
}

}  // namespace velmora::bind::cmdforge
