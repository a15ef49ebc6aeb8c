// IOChannelMapping: the IO channel names "CH1".."CH8" to zero-based indices
// and 8-bit masks. A plain class (root object type only) whose two class
// methods read DIR, MIN_CH, MAX_CH and parse_channel through the class they
// are called on, so a subclass may change them.
#include <climits>

#include "ir_module.h"
#include "runtime/py/pymethod.h"
#include "names.h"

namespace velmora::ir {

namespace {

// Turns channel texts into index lists and bit masks, and creates the Python class that offers
// both. parse_channel normalises the text, then looks a single name up in DIR or expands a range
// within MIN_CH and MAX_CH; mask calls the class's parse_channel for each text and ors the indices
// together. The two wrapper functions bind the Python arguments for these. bind_io_channel_mapping
// also puts the class into shared(), where the trigger and counter instructions find it, so it has
// to run before they need it.
[[noreturn]] void value_error(const char *before, PyObject *text, const char *after) {
  PyErr_Format(PyExc_ValueError, "%s\"%U\"%s", before, text, after);
  throw py::error_already_set();
}

// The last argument, -1, asks for a match at the start of the string; the huge end is cut to its
// length.
bool starts_with_ch(PyObject *s) {
  Py_ssize_t r = PyUnicode_Tailmatch(s, k().CH, 0, PY_SSIZE_T_MAX, -1);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A start at or past the end gives an empty string, so "CH-CH3" fails later as a number rather
// than here.
py::object tail(PyObject *s, Py_ssize_t from) {
  return op(PyUnicode_Substring(s, from, PyUnicode_GET_LENGTH(s)));
}

// Compares as Python objects, because a subclass may set bounds that are not small ints.
bool le(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object parse_channel(py::object cls, py::object channel) {
  velmora::rt::require_exact(channel, &PyUnicode_Type, "channel", "str");
  // Upper case, every blank (U+0020) removed; other white space stays.
  py::object up = op(PyObject_CallMethodNoArgs(channel.ptr(), k().upper));
  py::object text = op(PyUnicode_Replace(up.ptr(), k().blank, k().nothing, -1));
  PyObject *t = text.ptr();
  // -1 means no dash and -2 an error. Only the first dash splits the text, so "CH1-2-3" leaves
  // "2-3" as the end, which is no number.
  Py_ssize_t dash = PyUnicode_Find(t, k().dash, 0, PyUnicode_GET_LENGTH(t), 1);
  if (dash == -2) throw py::error_already_set();
  if (dash < 0) {
    py::object dir = cls.attr(py::handle(k().DIR));
    int has = PySequence_Contains(dir.ptr(), t);
    if (has < 0) throw py::error_already_set();
    if (!has) value_error("IO channel ", t, " is out of CH1-CH8");
    py::list out;
    // The value comes from DIR unchanged, so "CH3" gives [2] with the default mapping.
    out.append(dir[text]);
    return out;
  }
  py::object start = op(PyUnicode_Substring(t, 0, dash));
  py::object end = tail(t, dash + 1);
  if (!starts_with_ch(start.ptr())) value_error("IO channel range ", t, " must start with CH");
  // The second prefix is optional: "CH2-CH4" and "CH2-4" both leave "4".
  if (starts_with_ch(end.ptr())) end = tail(end.ptr(), 2);
  py::object a = py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(tail(start.ptr(), 2).ptr(), 10));
  py::object b;
  // Skipped when the first number failed, so that its error is still the one pending for
  // raise_from below.
  if (a) b = py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(end.ptr(), 10));
  if (!a || !b) {
    py::object msg = op(PyUnicode_FromFormat("Invalid IO channel range \"%U\"", t));
    py::raise_from(PyExc_ValueError, std::string(py::str(msg)).c_str());
    throw py::error_already_set();
  }
  py::object lo = cls.attr(py::handle(k().MIN_CH)), hi = cls.attr(py::handle(k().MAX_CH));
  // The middle comparison refuses reversed ranges such as "CH4-CH2"; equal ends are allowed and
  // give one index.
  if (!(le(lo, a) && le(a, b) && le(b, hi))) value_error("IO channel range ", t, " is out of CH1-CH8");
  int overflow = 0;
  long long ia = PyLong_AsLongLongAndOverflow(a.ptr(), &overflow);
  // Not called after a first overflow, since the call would reset the flag to 0 and hide it.
  long long ib = overflow ? 0 : PyLong_AsLongLongAndOverflow(b.ptr(), &overflow);
  long long span = 0;
  // LLONG_MIN is excluded because the loop below computes ia - 1. The default bounds of 1 to 8
  // cannot lead here.
  if (overflow || ia == LLONG_MIN || __builtin_sub_overflow(ib, ia, &span) || span > 1000000) {
    // bounds changed by a subclass: let the interpreter count
    PyErr_Clear();
    auto *range = reinterpret_cast<PyObject *>(&PyRange_Type);
    py::object r = op(PyObject_CallFunctionObjArgs(range, sub(a, pyint(1)).ptr(), b.ptr(), nullptr));
    return op(PySequence_List(r.ptr()));
  }
  py::list out;
  // The names count from 1 and the indices from 0: for "CH2-CH4", ia = 2 and ib = 4 give 1, 2, 3.
  for (long long i = ia - 1; i < ib; ++i) out.append(pyint(i));
  return out;
}

py::object mask(py::object cls, py::object channels) {
  PyObject *c = channels.ptr();
  py::object items;
  if (PyUnicode_Check(c)) {
    // Wrapped in a tuple, as iterating over the text itself would yield single characters.
    items = py::make_tuple(channels);
  } else if (PyList_Check(c) || PyTuple_Check(c)) {
    items = channels;
  } else {
    PyErr_Format(PyExc_TypeError, "IO channels must be str/list/tuple, got %s", Py_TYPE(c)->tp_name);
    throw py::error_already_set();
  }
  // Looked up on cls, so an override in a subclass also decides the indices used here.
  py::object parse = cls.attr(py::handle(k().parse_channel));
  unsigned long long bits = 0;
  py::object big;  // used once an index leaves 0..63
  for (py::handle ch : items) {
    py::object idx = parse(ch);
    for (py::handle i : idx) {
      PyObject *o = i.ptr();
      // Once big exists, later indices skip this branch, since bits is no longer part of the
      // result.
      if (!big && PyLong_CheckExact(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow && v >= 0 && v < 64) {
          bits |= 1ull << v;
          continue;
        }
        PyErr_Clear();
      }
      // Carries over the bits gathered so far; without this the earlier channels would be lost.
      if (!big) big = op(PyLong_FromUnsignedLongLong(bits));
      big = op(PyNumber_Or(big.ptr(), lshift(pyint(1), i).ptr()));
    }
  }
  // Only the low eight bits remain: indices 0 and 9 give 1 | 512 = 513, and 513 & 255 = 1. An
  // empty list gives 0.
  if (big) return op(PyNumber_And(big.ptr(), pyint(255).ptr()));
  return pyint(static_cast<long long>(bits & 255u));
}

const Signature kParseChannel{"parse_channel", "$cls, channel", "Channel name or range -> list of channel indices."};
const Signature kMask{"mask", "$cls, channels", "Channel text, list or tuple of texts -> 8-bit channel mask."};

PyObject *parse_channel_fn(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kParseChannel.bind(args, nargs, kwnames);
    // The arguments are borrowed from the interpreter, so each gets its own reference for the
    // call; release() hands the result's reference back to the interpreter.
    return parse_channel(py::reinterpret_borrow<py::object>(cls), py::reinterpret_borrow<py::object>(a.get(0)))
        .release()
        .ptr();
  });
}
// Kept in static storage because CPython method objects point to their PyMethodDef instead of
// copying it.
PyMethodDef md_parse_channel = kParseChannel.def(VELMORA_FN(parse_channel_fn), METH_FASTCALL | METH_KEYWORDS);

PyObject *mask_fn(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  return guarded([&]() -> PyObject * {
    const BoundArgs a = kMask.bind(args, nargs, kwnames);
    return mask(py::reinterpret_borrow<py::object>(cls), py::reinterpret_borrow<py::object>(a.get(0))).release().ptr();
  });
}
PyMethodDef md_mask = kMask.def(VELMORA_FN(mask_fn), METH_FASTCALL | METH_KEYWORDS);

}  // namespace

void bind_io_channel_mapping(py::module_ &m) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = "IOChannelMapping";
  ns["__doc__"] = "IO channel names CH1..CH8 to zero-based indices and 8-bit masks.";
  ns["MIN_CH"] = 1;
  ns["MAX_CH"] = 8;
  py::dict dir;
  for (int n = 1; n <= 8; ++n) dir[py::str("CH" + std::to_string(n))] = n - 1;
  ns["DIR"] = dir;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  // The same call a class statement makes. type() copies the namespace, so ns has to be complete
  // by now; the class methods come afterwards as they need the finished class.
  py::object cls = type("IOChannelMapping", py::make_tuple(), ns);
  add_classmethod(cls, &md_parse_channel);
  add_classmethod(cls, &md_mask);
  m.attr("IOChannelMapping") = cls;
  // The added reference belongs to shared(), so borrowed uses elsewhere stay valid even if the
  // module attribute is removed.
  shared().io_channel_mapping = cls.inc_ref().ptr();
}

}  // namespace velmora::ir
