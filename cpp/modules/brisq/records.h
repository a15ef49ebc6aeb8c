// Records the builder makes and copies: fresh tags, construction and
// shallow copies of the assembler's record classes (records.cpp).
#pragma once

#include "names_and_classes.h"

namespace velmora::bind::brisq {

// ---- tags and records ----
// One read of self.generate_tag (the core's tag when the property is GenTagMixin's own).
py::object fresh_tag(PyObject *self);
// make_record of a class plain_record_class() accepted for these fields,
// with no Python code run since: the checks are not repeated.
py::object build_record(PyObject *cls, PyObject *tag, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
// cls(tag=tag, **fields); fields in the class's declaration order
py::object make_record(PyObject *cls, PyObject *tag, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
// A new QInsWait / QInsPlaceholder with a fresh tag drawn through self.
py::object new_wait(PyObject *self);
py::object new_placeholder(PyObject *self);
// copy.copy(rec), made directly for the record classes whose copying nobody changed.
py::object shallow_copy(PyObject *rec);
// True when copy.copy of an instance of t (record class k, -1: none) would
// make a new object of t and give it a copy of the instance dict: the class
// is as made (nothing of the copying protocol defined) and no reducer is
// registered for it.
bool plain_copy_protocol(int k, PyTypeObject *t);
// True when cls is a record class that make_record builds from its fields
// without running user code: its construction and every field as made.
bool plain_record_class(PyObject *cls);
// Whether record class k (-1: none) is as made.
bool record_unchanged(int k);

// Index of an exact record class in State::record_types, or -1.
int record_index(PyTypeObject *t);
// Take class cls as a record class (when the module loads), then, once
// every one is taken, make their guards and note what their construction
// and copying are as made.
void add_record_class(PyObject *cls);
void guard_record_classes();


}  // namespace velmora::bind::brisq
