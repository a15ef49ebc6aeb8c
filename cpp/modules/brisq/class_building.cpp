// The module's classes made at load time, with their methods and properties.
#include "class_building.h"

namespace velmora::bind::brisq {

py::object make_class(const char *name, py::tuple bases, const char *doc) {
  return rt::make_class("velmora.compiler.brisq", name, bases, doc);
}

void add_methods(PyObject *cls, PyMethodDef *defs) {
  // The table carries no count, so the walk ends at the first entry whose ml_name is null; a table
  // without that closing entry would be read past its end.
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_method(cls, d);
}

void add_classmethods(PyObject *cls, PyMethodDef *defs) {
  for (PyMethodDef *d = defs; d->ml_name; ++d) rt::add_classmethod(cls, d);
}

void add_getsets(PyObject *cls, PyGetSetDef *defs) {
  for (PyGetSetDef *d = defs; d->name; ++d) {
    // The descriptor keeps the pointer d, not a copy, so the table must outlive the class.
    py::object descr = steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject *>(cls), d));
    if (PyObject_SetAttrString(cls, d->name, descr.ptr()) < 0) throw_py();
  }
}

}  // namespace velmora::bind::brisq
