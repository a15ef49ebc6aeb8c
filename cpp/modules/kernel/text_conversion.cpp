/*
 * Formats Python values as str and moves str text to and from UTF-8 bytes, with the same
 * surrogatepass handling in both directions, so a lone surrogate survives the round trip.
 */
#include "text_conversion.h"

namespace velmora::bind::kernel {

py::str as_text(py::handle value) {
  PyObject *r = PyObject_Format(value.ptr(), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(r);
}

std::string utf8(py::handle text) {
  Py_ssize_t n = 0;
  if (const char *c = PyUnicode_AsUTF8AndSize(text.ptr(), &n)) return std::string(c, static_cast<std::size_t>(n));
  // A lone surrogate makes the strict encoder raise UnicodeEncodeError, and just that error earns
  // the second attempt below; a TypeError for a non-str goes to the caller.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  PyObject *b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass");
  if (!b) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return out;
}

py::str from_utf8(const std::string &bytes) {
  PyObject *s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace velmora::bind::kernel
