#include "modules/_checkers/call.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/checkers/checks.h"

namespace velmora::bind::checkers {

void bind_args(const char *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               std::initializer_list<const char *> names, std::size_t required, PyObject **out) {
  const std::size_t count = names.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given", func, count,
                 count == 1 ? "" : "s", nargs);
    throw py::error_already_set();
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject *key = PyTuple_GET_ITEM(kwnames, k);
    const char *s = PyUnicode_AsUTF8(key);
    if (!s) throw py::error_already_set();
    std::size_t i = 0;
    for (const char *name : names) {
      if (std::strcmp(name, s) == 0) break;
      ++i;
    }
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, key);
      throw py::error_already_set();
    }
    if (out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", func, s);
      throw py::error_already_set();
    }
    out[i] = args[nargs + k];
  }
  std::size_t i = 0;
  for (const char *name : names) {
    if (i < required && !out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", func, name);
      throw py::error_already_set();
    }
    ++i;
  }
}

void restore_exception() noexcept {
  try {
    throw;
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (const velmora::checkers::IndexOutOfBounds &) {
    PyErr_SetString(PyExc_IndexError, "Index out of bounds");
  } catch (const velmora::checkers::ListIndexError &) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
  } catch (const py::builtin_exception &e) {
    e.set_error();
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown error in the checkers");
  }
}

std::int64_t position_arg(PyObject *o) {
  py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!idx) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

}  // namespace velmora::bind::checkers
