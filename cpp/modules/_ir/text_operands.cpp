// Text pieces shared by the jump, branch, register, event, counter and
// frame-update instructions.
#include "text_operands.h"

#include "core/ir/control_text.h"

namespace velmora::ir {

namespace control {

py::object map_get(py::handle map, py::handle name) {
  PyObject *m = map.ptr();
  if (PyDict_CheckExact(m)) {
    PyObject *v = PyDict_GetItemWithError(m, name.ptr());
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  static PyObject *const get = key("get");
  return op(PyObject_CallMethodOneArg(m, get, name.ptr()));
}

void append_hex_operand(std::string &out, py::handle v, int width, const char *what) {
  PyObject *o = v.ptr();
  py::object index;
  if (PyLong_Check(o)) {  // int, bool and int subclasses: hex() takes the integer value itself
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow && i >= 0) return append_hex_zfill(out, static_cast<std::uint64_t>(i), width);
  }
  index = op(PyNumber_Index(o));  // an exact int; hex()'s own TypeError for a non-integer
  int neg = PyObject_RichCompareBool(index.ptr(), pyint(0).ptr(), Py_LT);
  if (neg < 0) throw py::error_already_set();
  if (neg) {
    py::object text = op(PyObject_Str(index.ptr()));
    PyErr_Format(PyExc_ValueError, "%s must not be negative, got %U", what, text.ptr());
    throw py::error_already_set();
  }
  py::object digits = op(PyNumber_ToBase(index.ptr(), 16));  // "0x..."
  Py_ssize_t n;
  const char *s = PyUnicode_AsUTF8AndSize(digits.ptr(), &n);
  if (!s) throw py::error_already_set();
  for (Py_ssize_t i = n - 2; i < width; ++i) out.push_back('0');
  out.append(s + 2, static_cast<std::size_t>(n - 2));
}

}  // namespace control

}  // namespace velmora::ir
