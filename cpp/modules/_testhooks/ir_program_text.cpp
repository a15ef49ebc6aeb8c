// Test hook for the program benchmark: the translator's text loop made in C++. A translator measures every line with
// len() to find the longest text, then writes str() of every line padded with
// blanks to that length plus 8; the texts are made twice, as there, since
// they are never cached.
#include "runtime/ir/ir_bind.h"
#include "runtime/py/arg_binder.h"
#include "runtime/py/helpers.h"
#include "runtime/ir/ir_text.h"
#include "runtime/py/pymethod.h"
#include "runtime/py/text_ready.h"

#include <cstring>
#include <string>

namespace velmora::bind::testhooks {

using namespace velmora::rt;
namespace py = pybind11;

namespace {

// The bound class an object derives from (nullptr for anything else).
PyTypeObject *bound_type(const TypeInfo &ti) { return ti.reg ? ti.reg->type : nullptr; }

// len(o): the C++ member when the class keeps the module's __len__, the
// interpreter's protocol otherwise (a Python __len__ override, a non-IR item).
Py_ssize_t line_length(PyObject *o) {
  PyTypeObject *t = Py_TYPE(o);
  PyTypeObject *own = bound_type(type_info(t));
  if (own && t->tp_as_sequence && own->tp_as_sequence &&
      t->tp_as_sequence->sq_length == own->tp_as_sequence->sq_length) {
    if (IRBase *p = cpp(o)) return p->length();
  }
  Py_ssize_t n = PyObject_Length(o);
  if (n < 0) throw py::error_already_set();
  return n;
}

// text.ljust(width): the text itself when it is long enough.
py::object pad(py::object text, Py_ssize_t width) {
  PyObject *s = text.ptr();
  if (!rt::text_ready(s)) throw py::error_already_set();
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (n >= width) return text;
  PyObject *out = PyUnicode_New(width, PyUnicode_MAX_CHAR_VALUE(s));
  if (!out) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(out);
  if (PyUnicode_IS_ASCII(s)) {
    std::memcpy(PyUnicode_1BYTE_DATA(out), PyUnicode_1BYTE_DATA(s), static_cast<std::size_t>(n));
    std::memset(PyUnicode_1BYTE_DATA(out) + n, ' ', static_cast<std::size_t>(width - n));
    return owned;
  }
  if (PyUnicode_CopyCharacters(out, 0, s, 0, n) < 0 || PyUnicode_Fill(out, n, width - n, ' ') < 0)
    throw py::error_already_set();
  return owned;
}

// The text made in a line buffer, padded to width: written straight into
// the line when it is ASCII.
py::object pad(const std::string &text, Py_ssize_t width) {
  if (!is_ascii(text.data(), text.size())) return pad(to_str(text), width);
  const auto n = static_cast<Py_ssize_t>(text.size());
  const Py_ssize_t size = n >= width ? n : width;
  PyObject *out = PyUnicode_New(size, 127);
  if (!out) throw py::error_already_set();
  std::memcpy(PyUnicode_1BYTE_DATA(out), text.data(), text.size());
  std::memset(PyUnicode_1BYTE_DATA(out) + n, ' ', static_cast<std::size_t>(size - n));
  return py::reinterpret_steal<py::object>(out);
}

// str(o) padded to width: the text contract through the dispatch helpers
// when the class keeps the module's __str__ (a Python _check_attr or
// _pack_cmd override applies there), the interpreter's str() otherwise.
py::object line(PyObject *o, Py_ssize_t width, std::string &buf) {
  PyTypeObject *t = Py_TYPE(o);
  const TypeInfo &ti = type_info(t);
  PyTypeObject *own = bound_type(ti);
  if (own && t->tp_str == own->tp_str) {
    py::object text = text_of(o, ti, &buf);
    if (!text) return pad(buf, width);
    if (!PyUnicode_Check(text.ptr())) {
      PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
      throw py::error_already_set();
    }
    return pad(std::move(text), width);
  }
  PyObject *s = PyObject_Str(o);
  if (!s) throw py::error_already_set();
  return pad(py::reinterpret_steal<py::object>(s), width);
}

// The item at i, owned for the duration of the call (a _pack_cmd may change
// the list).
py::object item(PyObject *list, Py_ssize_t i) {
  if (i >= PyList_GET_SIZE(list)) raise(PyExc_RuntimeError, "the IR list changed during the text pass");
  return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list, i));
}

py::list program_text(py::list items) {
  PyObject *l = items.ptr();
  Py_ssize_t n = PyList_GET_SIZE(l);
  Py_ssize_t longest = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object o = item(l, i);
    Py_ssize_t len = line_length(o.ptr());
    if (len > longest) longest = len;
  }
  if (longest > PY_SSIZE_T_MAX - 8) raise(PyExc_OverflowError, "line too long");
  Py_ssize_t width = longest + 8;
  py::list out(n);
  std::string buf;  // the line buffer, reused from line to line
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object o = item(l, i);
    PyList_SET_ITEM(out.ptr(), i, line(o.ptr(), width, buf).release().ptr());
  }
  return out;
}

py::object program_text_of(py::handle ir_list) {
  rt::require_list_arg(ir_list, "program_text", "ir_list");
  return program_text(py::reinterpret_borrow<py::list>(ir_list));
}

const rt::Signature kProgramText{"program_text", "ir_list",
                                 "the translator's text loop in C++: len() of every line for the longest, then "
                                 "str() of every line padded with blanks to that length plus 8"};
PyMethodDef kProgramTextDef = rt::function_def<program_text_of, kProgramText>();

}  // namespace

void bind_ir_program_text(py::module_ &m) { rt::add_function(m, &kProgramTextDef); }

}  // namespace velmora::bind::testhooks
