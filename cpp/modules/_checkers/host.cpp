/*
 * Turns what the check engines find into Python error entries and does the cycle arithmetic they
 * ask for. An engine calls the report methods with a finding and a position; they build the
 * message text, and append adds the neighbours, error class and code before append_entry stores
 * the list of six. Counts travel as plain 64-bit numbers or as indexes into the host's pool of
 * Python objects, with num and object converting between the two. The size report for the
 * instruction limit relies on count_over_limit having run first on the same host.
 */
#include "modules/_checkers/host.h"

#include "core/checkers/findings.h"
#include "modules/_checkers/imports.h"

namespace velmora::bind::checkers {

namespace {

// The item at `i`, indexed as the interpreter indexes a list.
PyObject *item_at(std::span<PyObject *const> items, Py_ssize_t i) {
  const auto n = static_cast<Py_ssize_t>(items.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    throw py::error_already_set();
  }
  return items[static_cast<std::size_t>(i)];
}

// Returns a borrowed string, made on first use and kept for the process. The slot is found by the
// finding's enum value, which must stay below 16. If making the string fails, the slot stays null
// and the next call tries again.
PyObject *message_of(ck::Finding f) {
  static PyObject *texts[16] = {};
  PyObject *&t = texts[static_cast<int>(f)];
  if (!t) {
    t = PyUnicode_InternFromString(ck::info(f).message);
    if (!t) throw py::error_already_set();
  }
  return t;
}

// Caches like message_of, in a table of its own with the same bound of 16.
PyObject *code_of(ck::Finding f) {
  static PyObject *codes[16] = {};
  PyObject *&c = codes[static_cast<int>(f)];
  if (!c) {
    c = PyUnicode_InternFromString(ck::info(f).code);
    if (!c) throw py::error_already_set();
  }
  return c;
}

// The result is borrowed from the imports. A class value outside the three cases falls through to
// the timing error.
PyObject *class_of(ck::Finding f) {
  switch (ck::info(f).error_class) {
    case ck::ErrorClass::timing: return imports().timing_error;
    case ck::ErrorClass::play: return imports().play_error;
    case ck::ErrorClass::capture: return imports().capture_error;
  }
  return imports().timing_error;
}

// Whether `item` is an instruction of a trigger branch's polling header (the
// branch marks them `_trigger_header`).
bool trigger_header(PyObject *item) {
  static PyObject *const k_header = PyUnicode_InternFromString("_trigger_header");
  if (!k_header) throw py::error_already_set();
  PyObject *v = PyObject_GetAttr(item, k_header);
  if (!v) {
    // Only a missing attribute means "not a header"; any other exception raised by the lookup is
    // passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
  }
  // The mark must be the True object itself, so a value of 1 does not count. The reference from
  // the lookup is given back on both paths.
  return v == Py_True ? (Py_DECREF(v), true) : (Py_DECREF(v), false);
}

}  // namespace

void append_entry(PyObject *error, std::span<PyObject *const> items, Py_ssize_t index, PyObject *msg,
                  PyObject *error_type, PyObject *code) {
  const auto n = static_cast<Py_ssize_t>(items.size());
  // Only the upper end is quiet: in a list of 3, index 3 appends nothing, but -4 raises IndexError
  // in item_at. Index -1 takes the last item, with None before it, since index is not above 0, and
  // the first item after it, since index + 1 is 0.
  if (index >= n) return;
  PyObject *prev = index > 0 ? item_at(items, index - 1) : Py_None;
  PyObject *item = item_at(items, index);
  PyObject *next = index < n - 1 ? item_at(items, index + 1) : Py_None;
  append_entry(error, prev, item, next, msg, error_type, code);
}

void append_entry(PyObject *error, PyObject *prev, PyObject *item, PyObject *next, PyObject *msg,
                  PyObject *error_type, PyObject *code) {
  py::object entry = steal(PyList_New(6));
  PyObject *parts[6] = {msg, prev, item, next, error_type, code};
  for (Py_ssize_t i = 0; i < 6; ++i) {
    // PyList_SET_ITEM takes over a reference, while the parts are borrowed, so each needs one of
    // its own first.
    Py_INCREF(parts[i]);
    PyList_SET_ITEM(entry.ptr(), i, parts[i]);
  }
  // The direct append is for exact lists only; a subclass gets its own append method called, so an
  // override there is respected.
  if (PyList_CheckExact(error)) {
    if (PyList_Append(error, entry.ptr()) < 0) throw py::error_already_set();
  } else {
    steal(PyObject_CallMethodOneArg(error, imports().append, entry.ptr()));
  }
}

py::object ObjectHost::object(ck::Num a) {
  if (!a.plain()) return pool_[static_cast<std::size_t>(a.obj)];
  return steal(PyLong_FromLongLong(a.v));
}

// Exact ints within 64 bits become plain. Bools, int subclasses, floats and ints such as 2**63 go
// into the pool, and the count holds their index. The pool only grows while the host lives, so
// earlier indexes stay valid.
ck::Num ObjectHost::num(py::object v) {
  if (PyLong_CheckExact(v.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (!overflow) {
      // -1 is also a proper value, so it is an error only when an exception is set.
      if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
      return ck::Num::of(x);
    }
  }
  pool_.push_back(std::move(v));
  return ck::Num{0, static_cast<std::int32_t>(pool_.size() - 1)};
}

// Adding 1 to 2**63 - 1 overflows, so the interpreter computes 2**63 and num pools it. Sums with a
// pooled operand take the same path.
ck::Num ObjectHost::add(ck::Num a, ck::Num b) {
  std::int64_t r;
  if (a.plain() && b.plain() && !__builtin_add_overflow(a.v, b.v, &r)) return ck::Num::of(r);
  return num(steal(PyNumber_Add(object(a).ptr(), object(b).ptr())));
}

// A result can become plain again: a pooled 2**63 minus 1 fits 64 bits, and num returns it as a
// plain count.
ck::Num ObjectHost::sub(ck::Num a, ck::Num b) {
  std::int64_t r;
  if (a.plain() && b.plain() && !__builtin_sub_overflow(a.v, b.v, &r)) return ck::Num::of(r);
  return num(steal(PyNumber_Subtract(object(a).ptr(), object(b).ptr())));
}

// The plain path knows two operators: whatever is not Py_GT is treated as less-than. Another
// operator would need its own case here.
bool ObjectHost::compare(ck::Num a, ck::Num b, int op) {
  if (a.plain() && b.plain()) return op == Py_GT ? a.v > b.v : a.v < b.v;
  int r = PyObject_RichCompareBool(object(a).ptr(), object(b).ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

bool ObjectHost::trunc_less(ck::Num a, std::int64_t limit) {
  if (a.plain()) return a.v < limit;
  py::object v = object(a);
  if (PyFloat_Check(v.ptr())) {
    // int(x) < limit is x < limit for an integral limit above 0; a NaN
    // length is no length of at least `limit`.
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // With a limit of 100, 99.9 gives true and 100.0 false. The negated form makes NaN count as
    // less, and infinity gives false without the exception that converting it to an int would
    // raise.
    return !(d >= static_cast<double>(limit));
  }
  py::object whole = steal(PyNumber_Long(v.ptr()));
  py::object lim = steal(PyLong_FromLongLong(limit));
  int r = PyObject_RichCompareBool(whole.ptr(), lim.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

bool ObjectHost::count_over_limit(std::int64_t count) {
  // The limit is kept because report_size writes it into the message. It is compared as a Python
  // object, strictly: with 20480, a count of 20480 passes and 20481 is over. The host must have a
  // checker object.
  limit_ = steal(PyObject_GetAttr(checker_, imports().max_ir_number));
  py::object c = steal(PyLong_FromLongLong(count));
  int r = PyObject_RichCompareBool(c.ptr(), limit_.ptr(), Py_GT);
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// Sets the attribute on the checker object, so the class's own false start value remains for other
// objects.
void ObjectHost::set_enable() {
  if (PyObject_SetAttr(checker_, imports().enable, Py_True) < 0) throw py::error_already_set();
}

bool ObjectHost::enabled() {
  py::object v = steal(PyObject_GetAttr(checker_, imports().enable));
  int r = PyObject_IsTrue(v.ptr());
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

void ObjectHost::report_size(ck::Finding f, const ck::ListView &l, std::size_t p, std::int64_t found) {
  if (p >= l.size()) return;
  // With an override the text is not built at all; append puts the override in place of the empty
  // object.
  if (msg_) return append(f, l, p, py::object());
  py::object head = py::reinterpret_borrow<py::object>(message_of(f));
  std::string limit = std::to_string(ck::kEnvelopeTotal);
  // limit_ is filled by count_over_limit, which must have run before this finding is reported.
  // Other findings use the fixed envelope total as their limit text.
  if (f == ck::Finding::ir_number) {  // the message names the checker's limit, as it holds it
    py::object lim = steal(PyObject_Str(limit_.ptr()));
    head = steal(PyUnicode_Concat(head.ptr(), lim.ptr()));
    // any text a limit's __str__ gives, lone surrogates included, goes through
    py::object bytes = steal(PyUnicode_AsEncodedString(lim.ptr(), "utf-8", "surrogatepass"));
    limit.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }
  const std::string detail = ck::size_detail(f, found, limit);
  // Decoding needs the same surrogatepass as the encoding above, or a lone surrogate from the
  // limit's text would fail here.
  py::object tail =
      steal(PyUnicode_DecodeUTF8(detail.data(), static_cast<Py_ssize_t>(detail.size()), "surrogatepass"));
  append(f, l, p, steal(PyUnicode_Concat(head.ptr(), tail.ptr())));
}

void ObjectHost::report_window(const ck::ListView &l, std::size_t p, ck::Num need) {
  if (p >= l.size()) return;
  const ck::Finding f = ck::Finding::overlap;
  if (msg_) return append(f, l, p, py::object());
  const ck::Num has = wait_time(l, p);
  // The detail text takes two 64-bit numbers, so when either count is held in the pool the entry
  // gets the bare message.
  if (!need.plain() || !has.plain()) return append(f, l, p, py::reinterpret_borrow<py::object>(message_of(f)));
  const std::string detail = ck::trigger_wait_detail(need.v, has.v);
  py::object tail = steal(PyUnicode_FromStringAndSize(detail.data(), static_cast<Py_ssize_t>(detail.size())));
  append(f, l, p, steal(PyUnicode_Concat(message_of(f), tail.ptr())));
}

void ObjectHost::report(ck::Finding f, const ck::ListView &l, std::size_t p) {
  if (p >= l.size()) return;
  py::object msg;
  // The override is tested first, so neither the capture's detail nor the header mark is looked up
  // when their text would be thrown away.
  if (msg_) {
    // the override's message, in append
  } else if (f == ck::Finding::capture_width) {
    py::object capture = py::reinterpret_borrow<py::object>(item(l, p));
    py::object detail = capture_width_detail(capture.ptr());
    msg = steal(PyUnicode_Concat(message_of(f), detail.ptr()));
  } else if (f == ck::Finding::overlap && trigger_header(item(l, p))) {
    py::object hint = steal(PyUnicode_FromString(ck::kTriggerHeaderHint));
    msg = steal(PyUnicode_Concat(message_of(f), hint.ptr()));
  } else {
    msg = py::reinterpret_borrow<py::object>(message_of(f));
  }
  append(f, l, p, std::move(msg));
}

void ObjectHost::append(ck::Finding f, const ck::ListView &l, std::size_t p, py::object msg) {
  const std::size_t n = l.size();
  if (msg_) msg = py::reinterpret_borrow<py::object>(msg_);
  // Message and code are replaced independently: an override with a null code keeps the finding's
  // code. The error class is always taken from the finding.
  PyObject *code = code_ ? code_ : code_of(f);
  // The neighbours in list order (a pass program makes a filler's object here).
  PyObject *prev = p > 0 ? item(l, p - 1) : Py_None;
  PyObject *at = item(l, p);
  PyObject *next = p + 1 < n ? item(l, p + 1) : Py_None;
  append_entry(error_, prev, at, next, msg.ptr(), class_of(f), code);
}

}  // namespace velmora::bind::checkers
