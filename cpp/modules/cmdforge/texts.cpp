/*
 * Turns Python objects into std::string copies for messages, passing on any Python error as a C++
 * exception.
 */
#include "texts.h"

#include <cstring>

#include "module_state.h"

namespace velmora::bind::cmdforge {

std::string to_utf8(PyObject *s) {
  Py_ssize_t n;
  const char *c = PyUnicode_AsUTF8AndSize(s, &n);
  if (!c) throw py::error_already_set();
  // The buffer belongs to s, hence the copy; the explicit length keeps embedded NUL characters.
  return std::string(c, static_cast<std::size_t>(n));
}

std::string repr_of(PyObject *o) {
  py::object r = steal(PyObject_Repr(o));
  return to_utf8(r.ptr());
}

std::string str_of(PyObject *o) {
  std::string out;
  rt::append_str(out, o);
  return out;
}

// The class's name without its module (tp_name after its last dot).
std::string type_name(PyObject *o) {
  const char *name = Py_TYPE(o)->tp_name;
  if (!name) return "";
  // "pkg.mod.Box" gives "Box"; a name without a dot, such as "int", is returned whole.
  const char *dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

}  // namespace velmora::bind::cmdforge
