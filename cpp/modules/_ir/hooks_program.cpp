// Private hook of the module for the program benchmark (not exported): the
// translator's text loop made in C++. A translator measures every line with
// len() to find the longest text, then writes str() of every line padded with
// blanks to that length plus 8; the texts are made twice, as there, since
// they are never cached.
#include "bind.h"

namespace velmora::ir {

namespace {

// The class slots of the bound class an object derives from (nullptr for
// anything else).
PyTypeObject *bound_type(PyObject *o) {
  const TypeInfo &ti = type_info(Py_TYPE(o));
  return ti.reg ? ti.reg->type : nullptr;
}

// len(o): the C++ member when the class keeps the module's __len__, the
// interpreter's protocol otherwise (a Python __len__ override, a non-IR item).
Py_ssize_t line_length(PyObject *o) {
  PyTypeObject *own = bound_type(o), *t = Py_TYPE(o);
  if (own && t->tp_as_sequence && own->tp_as_sequence &&
      t->tp_as_sequence->sq_length == own->tp_as_sequence->sq_length) {
    if (IRBase *p = cpp(o)) return p->length();
  }
  Py_ssize_t n = PyObject_Length(o);
  if (n < 0) throw py::error_already_set();
  return n;
}

// str(o): the text contract through the dispatch helpers when the class keeps
// the module's __str__ (a Python _check_attr or _pack_cmd override applies
// there), the interpreter's str() otherwise.
py::object line_text(PyObject *o) {
  PyTypeObject *own = bound_type(o);
  if (own && Py_TYPE(o)->tp_str == own->tp_str) {
    py::object text = text_of(o);
    if (!PyUnicode_Check(text.ptr())) {
      PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
      throw py::error_already_set();
    }
    return text;
  }
  PyObject *s = PyObject_Str(o);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// text.ljust(width): the text itself when it is long enough.
py::object pad(py::object text, Py_ssize_t width) {
  PyObject *s = text.ptr();
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (n >= width) return text;
  PyObject *out = PyUnicode_New(width, PyUnicode_MAX_CHAR_VALUE(s));
  if (!out) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(out);
  if (PyUnicode_CopyCharacters(out, 0, s, 0, n) < 0 || PyUnicode_Fill(out, n, width - n, ' ') < 0)
    throw py::error_already_set();
  return owned;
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
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object o = item(l, i);
    py::object line = pad(line_text(o.ptr()), width);
    PyList_SET_ITEM(out.ptr(), i, line.release().ptr());
  }
  return out;
}

}  // namespace

void bind_program_hooks(py::module_ &m) {
  m.def("_program_text", &program_text, py::arg("ir_list"),
        "the translator's text loop in C++: len() of every line for the longest, then str() of every line "
        "padded with blanks to that length plus 8");
}

}  // namespace velmora::ir
