/*
 * Turns call arguments into Python floats, complexes, ints and channel lists, or raises an error
 * that says what was wrong with the value. number_float, number_complex and whole_number let
 * refuse_non_number reject registers, bools and arrays before they convert, and channel_list puts
 * its entries through the same test. Exact ints and floats take early returns; other values go
 * through the interpreter's number protocol, which can run user code.
 */
#include "convert.h"

#include <cmath>
#include <string>

#include "runtime/py/register_number.h"

namespace velmora::bind::_functions {

namespace {
[[noreturn]] void refuse(PyObject *x, const char *name, const char *expected) { rt::raise_arg_type(name, expected, x); }

}  // namespace

std::string shown(PyObject *x) {
  // str() or repr() may run user code that drops the last outside reference to x, and the fallback
  // below still reads its type.
  py::object hold = py::reinterpret_borrow<py::object>(x);
  const bool number = PyNumber_Check(x) && !PyUnicode_Check(x);
  if (PyObject *r = number ? PyObject_Str(x) : PyObject_Repr(x)) {
    py::object text = py::reinterpret_steal<py::object>(r);
    Py_ssize_t size = 0;
    if (const char *s = PyUnicode_AsUTF8AndSize(r, &size)) return std::string(s, static_cast<std::size_t>(size));
  }
  // Reached when the text could not be made or encoded as UTF-8. Ordinary errors are replaced by
  // the type name, while KeyboardInterrupt and the like, which do not derive from Exception, still
  // propagate.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
  return std::string("a ") + Py_TYPE(x)->tp_name + " object";
}

namespace {

[[noreturn]] void raise(PyObject *type, const std::string &text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

std::string head(const Param &p) { return std::string("ov.") + p.fn + ": " + p.what; }

bool is_bool(PyObject *x) {
  if (PyBool_Check(x)) return true;
  // numpy's bool is not a subclass of Python's, so PyBool_Check alone would let it through as a
  // number.
  int r = PyObject_IsInstance(x, st().numpy_bool);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

}  // namespace

// An empty result can only mean "nothing to refuse": even a zero-dimensional array asked for one
// dimension gives "()". With dims 1, an array of 2 rows by 64 gives "(2, 64)".
std::string shape_unless(PyObject *x, long dims) {
  int r = PyObject_IsInstance(x, st().numpy_ndarray);
  if (r < 0) throw py::error_already_set();
  if (!r) return {};
  static PyObject *const k_ndim = rt::key("ndim");
  static PyObject *const k_shape = rt::key("shape");
  py::object ndim = rt::attr(x, k_ndim);
  py::object expected = rt::steal(PyLong_FromLong(dims));
  int same = PyObject_RichCompareBool(ndim.ptr(), expected.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  if (same) return {};
  py::object shape = rt::attr(x, k_shape);
  return shown(shape.ptr());
}

py::object to_float(PyObject *x) {
  if (PyFloat_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
  double d = PyFloat_AsDouble(x);
  // -1.0 is also a legitimate value, so only a pending exception tells a failure from a real -1.0.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return rt::steal(PyFloat_FromDouble(d));
}

py::object to_complex(PyObject *x) {
  if (PyComplex_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
  Py_complex c = PyComplex_AsCComplex(x);
  if (c.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return rt::steal(PyComplex_FromCComplex(c));
}

py::object to_int(PyObject *x, const char *name, bool none_ok) {
  if (PyLong_CheckExact(x) || (none_ok && x == Py_None)) return py::reinterpret_borrow<py::object>(x);
  // A str subclass that defines __int__ passes PyNumber_Check, so text is tested for separately.
  if (!PyNumber_Check(x) || PyUnicode_Check(x)) refuse(x, name, "int");
  return rt::steal(PyNumber_Long(x));
}

void require_list_or_none(PyObject *x, const char *name) {
  if (x != Py_None && !PyList_CheckExact(x)) refuse(x, name, "list");
}

void refuse_non_number(PyObject *x, const Param &p) {
  // A bool is not an exact int, so True and False miss this shortcut and reach the bool test.
  if (PyLong_CheckExact(x) || PyFloat_CheckExact(x)) return;
  if (rt::is_register_number(x)) {
    const std::string name = rt::register_name(x);
    raise(PyExc_TypeError,
          head(p) + " is the register \"" + name +
              "\" (declared with ov.Reg), not a number: a register's name stands for its number, and the value "
              "it holds exists only when the program runs; for a number known when the kernel is compiled, "
              "declare `" + name + ": ov.Int = ...` (or ov.Var) instead");
  }
  if (is_bool(x))
    raise(PyExc_TypeError, head(p) + " is " + shown(x) + ", a bool, not a number: write the number itself");
  const std::string shape = shape_unless(x, 0);
  if (!shape.empty())
    raise(PyExc_TypeError, head(p) + " is an array of shape " + shape + ", not one number: pass one of its values");
}

py::object number_float(PyObject *x, const Param &p) {
  refuse_non_number(x, p);
  return to_float(x);
}

py::object number_complex(PyObject *x, const Param &p) {
  refuse_non_number(x, p);
  return to_complex(x);
}

py::object whole_number(PyObject *x, const Param &p, const char *name) {
  if (PyLong_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
  refuse_non_number(x, p);
  PyNumberMethods *nb = Py_TYPE(x)->tp_as_number;
  // Covers float and its subclasses, and types that have __float__ but no __index__, such as
  // np.float32 or Decimal. These need the fraction test; integer types skip it and keep full
  // precision through __index__.
  const bool floating = PyFloat_Check(x) || (!PyIndex_Check(x) && nb && nb->nb_float && !PyUnicode_Check(x));
  if (!floating) {
    if (PyIndex_Check(x)) return rt::steal(PyNumber_Index(x));
    return to_int(x, name);
  }
  const double d = PyFloat_AsDouble(x);
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  // NaN differs from its own truncation, so without this test it would be reported as a fraction.
  // 1e3 passes the later comparison and becomes 1000; 2.5 does not.
  if (std::isnan(d)) raise(PyExc_ValueError, head(p) + " is nan, not a number: write a whole number");
  if (std::isinf(d)) raise(PyExc_OverflowError, head(p) + " is infinite: write a whole number");
  if (d != std::trunc(d))
    raise(PyExc_ValueError, head(p) + " " + shown(x) +
                                " is not a whole number: write a whole number (an int, or a float with no "
                                "fraction such as 1e3)");
  return rt::steal(PyLong_FromDouble(d));
}

py::object channel_list(PyObject *x, const char *fn, bool tuple_ok) {
  py::object list = rt::steal(PyList_New(0));
  if (x == Py_None) {
    for (int i = 0; i < 8; ++i) {
      py::object v = rt::pyint(i);
      if (PyList_Append(list.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
    return list;
  }
  // Without tuple_ok even a list subclass is refused. An empty list is accepted and gives an empty
  // result, unlike None, which gives all eight channels; order and duplicates are kept.
  if (!(PyList_CheckExact(x) || (tuple_ok && (PyList_Check(x) || PyTuple_Check(x))))) refuse(x, "freq_list", "list");
  py::object items = rt::steal(PySequence_Tuple(x));  // read once: an entry's conversion may change the list
  const Param p{fn, "a channel"};
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
    PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
    refuse_non_number(item, p);
    // Floats are refused even when whole, so 1.0 is no channel although whole_number would take
    // it.
    if (PyFloat_Check(item) || !PyIndex_Check(item))
      raise(PyExc_TypeError, std::string("ov.") + fn + ": the channel " + shown(item) +
                                 " is no channel number: a channel list holds the whole numbers 0 to 7");
    py::object number = rt::steal(PyNumber_Index(item));
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    // An integer too large for long long gives n = -1 with overflow set and no Python error, so
    // overflow has to be tested here as well.
    if (overflow || n < 0 || n > 7)
      raise(PyExc_ValueError, std::string("ov.") + fn + ": the channel " + shown(number.ptr()) +
                                  " is outside the instrument: its channels are numbered 0 to 7");
    if (PyList_Append(list.ptr(), number.ptr()) < 0) throw py::error_already_set();
  }
  return list;
}

}  // namespace velmora::bind::_functions
