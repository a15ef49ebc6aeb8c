/*
 * Raises the interpreter's IndexError for the engines and reads Python integers as 64-bit
 * positions, clamping those that do not fit.
 */
#include "modules/_checkers/call.h"

#include <limits>

namespace velmora::bind::checkers {

void raise_index_error(const char *msg) {
  PyErr_SetString(PyExc_IndexError, msg);
  throw py::error_already_set();
}

std::int64_t position_arg(PyObject *o) {
  py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!idx) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  // -1 is also a valid position, so only a pending error marks a failure.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

}  // namespace velmora::bind::checkers
