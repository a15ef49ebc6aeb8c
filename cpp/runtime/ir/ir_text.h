// Text building for the IR texts (_pack_cmd): C++ for plain ints, floats and
// texts, the interpreter's own operations for anything else (same result,
// same errors); the reused line buffer.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

#include "core/numeric.h"
#include "runtime/py/export.h"
#include "runtime/py/helpers.h"

namespace velmora::rt {

namespace py = pybind11;

// str(v) appended (helpers.h append_str: C++ for exact int/float/str).
inline void append(std::string &out, py::handle v) { append_str(out, v); }
inline void append(std::string &out, const char *s) { out.append(s); }
inline void append_int(std::string &out, long long v) {
  char buf[24];
  out.append(buf, num::format_int(v, buf));
}

// str(round(x)) for a double: ValueError for NaN, OverflowError for inf.
inline void append_round(std::string &out, double x) {
  std::int64_t i;
  if (num::round_to_int64(x, i) == num::IntStatus::ok) return append_int(out, i);
  append(out, round_to_pyint(x));
}

// Whether a text is plain ASCII (written so the compiler can vectorise it).
inline bool is_ascii(const char *p, std::size_t n) {
  unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  return acc < 0x80;
}

// Characters of a UTF-8 text made by the text builders (always valid UTF-8:
// every piece comes from a str or from digits).
inline Py_ssize_t text_length(const std::string &s) {
  if (is_ascii(s.data(), s.size())) return static_cast<Py_ssize_t>(s.size());
  Py_ssize_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline py::str to_str(const std::string &s) {
  const auto n = static_cast<Py_ssize_t>(s.size());
  PyObject *r;
  if (is_ascii(s.data(), s.size())) {  // the usual case: no decoding needed
    r = PyUnicode_New(n, 127);
    if (r) std::memcpy(PyUnicode_1BYTE_DATA(r), s.data(), s.size());
  } else {
    r = PyUnicode_DecodeUTF8(s.data(), n, nullptr);
  }
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(r);
}

// A buffer for making one line of text: the module's shared buffer when no
// other line is being made in it, else a buffer of its own (a text made
// while another is being made, from a str() the first one calls). Arrives
// empty; keeps its capacity from line to line.
class VELMORA_RT_API LineBuffer {
 public:
  LineBuffer();
  ~LineBuffer();
  LineBuffer(const LineBuffer &) = delete;
  LineBuffer &operator=(const LineBuffer &) = delete;
  std::string &str() { return *buf_; }

 private:
  std::string own_;
  std::string *buf_;
};

// Arithmetic through the interpreter, raising its errors.
inline py::object op(PyObject *r) { return steal(r); }
inline py::object truediv(py::handle a, py::handle b) { return op(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return op(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object floordiv(py::handle a, py::handle b) { return op(PyNumber_FloorDivide(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return op(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object add(py::handle a, py::handle b) { return op(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object lshift(py::handle a, py::handle b) { return op(PyNumber_Lshift(a.ptr(), b.ptr())); }

}  // namespace velmora::rt
