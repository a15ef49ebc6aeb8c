#include "modules/_checkers/ir_access.h"

#include <cmath>

#include "core/numeric.h"
#include "core/checkers/value_limits.h"
#include "modules/_checkers/imports.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/kernel_report.h"

namespace velmora::bind::checkers {

// The checkers' category bits are the runtime's.
constexpr bool same_bit(std::uint32_t a, std::uint32_t b) { return a == b; }
static_assert(same_bit(ck::kPre, rt::kPre) && same_bit(ck::kUnfix, rt::kUnfix) && same_bit(ck::kFix, rt::kFix) &&
              same_bit(ck::kLoadDDR, rt::kLoadDDR) && same_bit(ck::kOverlap, rt::kOverlap) &&
              same_bit(ck::kJumpImm, rt::kJumpImm) && same_bit(ck::kIR, rt::kIR));

namespace {

ck::Item compute_bits(PyTypeObject *t) {
  // The runtime's category bits and kind (one cache look-up).
  const rt::TypeInfo &ti = rt::type_info(t);
  return item_bits(ti.cats, ti.kind);
}

// x > limit, or x is not a number (x != x); the core's test for plain ints
// and floats, the interpreter's comparison for anything else.
bool over(PyObject *x, std::int64_t int_limit, PyObject *limit) {
  if (PyFloat_CheckExact(x)) return ck::over(PyFloat_AS_DOUBLE(x), int_limit);
  if (PyLong_CheckExact(x)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
    if (overflow) return overflow > 0;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return ck::over(static_cast<std::int64_t>(v), int_limit);
  }
  int gt = PyObject_RichCompareBool(x, limit, Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt) return true;
  // Not RichCompareBool: it takes an object as equal to itself.
  py::object ne = steal(PyObject_RichCompare(x, x, Py_NE));
  int nan = PyObject_IsTrue(ne.ptr());
  if (nan < 0) throw py::error_already_set();
  return nan != 0;
}

// f() for a value of `item`; an error its conversion raises (a value the
// kernel gave of the wrong type) refused in the kernel's report at the
// item's line, of the same class with the same text.
template <class F>
auto at_kernel_line(PyObject *item, F f) -> decltype(f()) {
  try {
    return f();
  } catch (py::error_already_set &e) {
    rt::rethrow_at_kernel_line(nullptr, item, e);
  }
}

}  // namespace

ck::Item item_bits(std::uint32_t cats, ir::Kind kind) {
  // The checkers' category bits are the runtime's, their kind bits the core's table.
  ck::Item it;
  it.cats = cats;
  if (it.cats & ck::kIR) it.kinds = ck::kind_bits(kind);
  return it;
}

ck::Item item_of(PyObject *o) { return compute_bits(Py_TYPE(o)); }

void Refs::fill(PyObject *seq, std::vector<ck::Item> *out) {
  py::object fast = steal(PySequence_Fast(seq, "a list of IR instructions is expected"));
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject **items = PySequence_Fast_ITEMS(fast.ptr());
  items_.reserve(items_.size() + static_cast<std::size_t>(n));
  if (out) out->reserve(out->size() + static_cast<std::size_t>(n));
  // One pass over the items (a large program does not fit in the caches).
  // Reading the bits runs no user code, so the sequence stays as it is.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(items[i]);
    items_.push_back(items[i]);
    if (out) out->push_back(compute_bits(Py_TYPE(items[i])));
  }
}

py::object Refs::to_list() const {
  py::object out = steal(PyList_New(static_cast<Py_ssize_t>(items_.size())));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    Py_INCREF(items_[i]);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), items_[i]);
  }
  return out;
}

void take(Snapshot &s, py::handle ir_list, bool groups) {
  s.lists.clear();
  s.prog = ck::Program{};
  s.lists.emplace_back();
  s.lists[0].fill(ir_list.ptr(), &s.prog.top);
  const std::size_t n = s.lists[0].size();
  s.prog.group_of.assign(n, -1);
  if (!groups) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (!s.prog.top[i].in(ck::kUnfix)) continue;
    py::object sub = rt::field(s.lists[0][i], imports().ir_sub);
    Refs refs;
    std::vector<ck::Item> items;
    refs.fill(sub.ptr(), &items);
    s.prog.group_of[i] = static_cast<int>(s.prog.groups.size());
    s.prog.groups.push_back(std::move(items));
    s.lists.push_back(std::move(refs));
  }
}

// C++ for the module's own members, the attribute otherwise (the runtime's dispatch).
py::object wait_time_of(PyObject *o) {
  return at_kernel_line(o, [&] { return rt::wait_time_of(o); });
}
py::object overhead_of(PyObject *o) {
  return at_kernel_line(o, [&] { return rt::overhead_of(o); });
}
py::object irhead_of(PyObject *o) { return rt::field(o, imports().irhead); }

bool play_amp_over(PyObject *play) {
  static PyObject *const limit = PyLong_FromLongLong(ck::kPlayAmpMax);
  py::object amp = rt::field(play, imports().amp);
  return at_kernel_line(play, [&] { return over(amp.ptr(), ck::kPlayAmpMax, limit); });
}

bool frame_freq_over(PyObject *frame) {
  static PyObject *const limit = PyFloat_FromDouble(static_cast<double>(ck::kFrameFreqMax));
  py::object freq = rt::field(frame, imports().freq);
  return at_kernel_line(frame, [&] { return over(freq.ptr(), ck::kFrameFreqMax, limit); });
}

namespace {
bool capture_misaligned_value(PyObject *capture) {
  static PyObject *const giga = PyFloat_FromDouble(ck::kNsPerSecond);
  py::object acq = rt::field(capture, imports().acq_width);
  if (PyFloat_CheckExact(acq.ptr())) return ck::misaligned_ns(PyFloat_AS_DOUBLE(acq.ptr()) * ck::kNsPerSecond);
  py::object ns = steal(PyNumber_Multiply(acq.ptr(), giga));
  if (PyFloat_CheckExact(ns.ptr())) return ck::misaligned_ns(PyFloat_AS_DOUBLE(ns.ptr()));
  if (PyFloat_Check(ns.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(ns.ptr()))) return true;
  py::object rounded = steal(PyObject_CallOneArg(imports().round, ns.ptr()));
  static PyObject *const sixteen = PyLong_FromLongLong(ck::kCaptureGridNs);
  static PyObject *const zero = PyLong_FromLong(0);
  py::object rest = steal(PyNumber_Remainder(rounded.ptr(), sixteen));
  int ne = PyObject_RichCompareBool(rest.ptr(), zero, Py_NE);
  if (ne < 0) throw py::error_already_set();
  return ne != 0;
}
}  // namespace

bool capture_misaligned(PyObject *capture) {
  return at_kernel_line(capture, [&] { return capture_misaligned_value(capture); });
}

py::object capture_width_detail(PyObject *capture) {
  static PyObject *const giga = PyFloat_FromDouble(ck::kNsPerSecond);
  py::object acq = rt::field(capture, imports().acq_width);
  py::object shown = steal(PyObject_Str(acq.ptr()));
  py::object detail = steal(PyUnicode_FromFormat(" by %lld ns: the acquisition width %U s",
                                                      static_cast<long long>(ck::kCaptureGridNs), shown.ptr()));
  // the whole nanoseconds the check counted, when the width gives a number of them
  PyObject *ns = PyNumber_Multiply(acq.ptr(), giga);
  PyObject *rounded = ns ? PyObject_CallOneArg(imports().round, ns) : nullptr;
  Py_XDECREF(ns);
  PyObject *text = rounded && PyLong_Check(rounded) ? PyObject_Str(rounded) : nullptr;
  Py_XDECREF(rounded);
  if (!text) {
    PyErr_Clear();
    return detail;
  }
  py::object whole = steal(text);
  return steal(PyUnicode_FromFormat("%U is %U ns", detail.ptr(), whole.ptr()));
}

ck::Host::Envelope envelope_info(PyObject *env) {
  ck::Host::Envelope out;
  Py_ssize_t n = PyObject_Size(env);
  if (n < 0) throw py::error_already_set();
  out.length = static_cast<std::int64_t>(n);
  py::object values = rt::field(env, imports().envelope);
  if (Py_TYPE(values.ptr()) == imports().ndarray) {
    Py_buffer view;
    if (PyObject_GetBuffer(values.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
      bool plain = view.itemsize == 8 && view.format != nullptr &&
                   (std::string_view(view.format) == "d" || std::string_view(view.format) == "=d");
      if (plain) {
        const auto *d = static_cast<const double *>(view.buf);
        out.peak_over = ck::peak_over(std::span<const double>(d, static_cast<std::size_t>(view.len / 8)));
        PyBuffer_Release(&view);
        return out;
      }
      PyBuffer_Release(&view);
    } else {
      PyErr_Clear();
    }
  }
  // Any other array or sequence: numpy's abs and max, as the values define them.
  py::object np = py::reinterpret_borrow<py::object>(imports().numpy);
  py::object arr = np.attr("asarray")(values);
  py::object size = arr.attr("size");
  int empty = PyObject_Not(size.ptr());
  if (empty < 0) throw py::error_already_set();
  if (empty) return out;
  py::object peak = np.attr("max")(np.attr("abs")(arr));
  static PyObject *const one = PyLong_FromLongLong(ck::kEnvelopePeakMax);
  out.peak_over = over(peak.ptr(), ck::kEnvelopePeakMax, one);
  return out;
}

}  // namespace velmora::bind::checkers
