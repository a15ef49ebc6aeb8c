// Making the record classes, and making or copying records.
#pragma once

#include <initializer_list>
#include <utility>

#include "module_state.h"

namespace velmora::bind::cmdforge {

void create_records(py::module_ &m);
py::object new_record(Kind k, std::initializer_list<std::pair<PyObject *, PyObject *>> fields);
py::object shallow_copy(PyObject *rec);
// Shallow copies of n records, each exactly one of our classes (envelope
// definitions excepted), appended to the list `out` in order.
void shallow_copy_run(PyObject *const *recs, Py_ssize_t n, PyObject *out);
py::object fresh_tag();

}  // namespace velmora::bind::cmdforge
