// Frame update instructions: the frequency and phase step Fmai and the
// frame reset drst.
#include "text_operands.h"

#include "core/ir/control_text.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// The frequency or phase argument as a double, as a `float` parameter takes it.
py::object as_float(py::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return pyfloat(d);
}

// The frame numbers the mask of "Fmai" holds (its 32 bits); the text shifts
// any int from 0 up to this cap and leaves the range to the operand check.
constexpr long long kMaskFrames = 32;
constexpr long long kShiftCap = 1 << 16;

[[noreturn]] void refuse_frame(PyObject *error, py::handle f, const char *why) {
  py::object shown = op(PyObject_Repr(f.ptr()));
  PyErr_Format(error, "the frame number %U %s: a frame is numbered by an int 0 or more (the frame mask of \"Fmai\" "
               "holds frames 0 to %lld)",
               shown.ptr(), why, kMaskFrames - 1);
  throw py::error_already_set();
}

// 1 << f for a frame number f.
py::object frame_bit(py::handle f) {
  if (PyLong_Check(f.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(f.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (!overflow && v < 0)) refuse_frame(PyExc_ValueError, f, "is negative");
    if (overflow > 0 || v > kShiftCap) refuse_frame(PyExc_OverflowError, f, "is too large");
    return lshift(pyint(1), f);
  }
  PyObject *bit = PyNumber_Lshift(pyint(1).ptr(), f.ptr());
  if (bit) return py::reinterpret_steal<py::object>(bit);
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  refuse_frame(PyExc_TypeError, f, "is no whole number");
}

// Base-2 digits of the or of 1 << f over the frames, zero-filled to 32.
void append_frame_mask(std::string &out, py::handle frames) {
  PyObject *fo = frames.ptr();
  if (PyList_CheckExact(fo)) {
    FrameMask mask;
    bool fast = true;
    const Py_ssize_t n = PyList_GET_SIZE(fo);
    for (Py_ssize_t i = 0; i < n && fast; ++i) {
      PyObject *f = PyList_GET_ITEM(fo, i);
      if (!PyLong_CheckExact(f)) {
        fast = false;
        break;
      }
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(f, &overflow);
      fast = !overflow && mask.add(v);
    }
    if (fast) return mask.append_binary(out);
    PyErr_Clear();
  }
  // The interpreter's way: any iterable, any element type; a frame number
  // that is negative, no int or too large to shift is named with its range.
  py::object mask = pyint(0);
  py::object it = op(PyObject_GetIter(fo));
  while (PyObject *f = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(f);
    mask = op(PyNumber_Or(mask.ptr(), frame_bit(item).ptr()));
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  append_value(out, op(PyObject_Format(mask.ptr(), k().bin32)));
}


}  // namespace

struct IRFrameAdd : OverlapIR {
  static constexpr Kind kind = Kind::IRFrameAdd;
  static void init(IRBase &self, Args &a) {
    py::object frames = a.get<0>(), frequency = a.get<1>(), phase = a.get<2>();
    frequency = as_float(frequency);
    phase = as_float(phase);
    velmora::rt::require_exact(frames, &PyList_Type, "frames", "list");
    a.init_bases();
    self.set(k().frames, frames);
    self.set(k().frequency, frequency);
    self.set(k().phase, phase);
  }
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override { return pyint(7); }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    out += mnemonic<kind>();
    out += " 0b";
    append_frame_mask(out, get(k().frames));
    out += ' ';
    append_frame_word(out, get(k().frequency), false);
    out += ' ';
    append_frame_word(out, get(k().phase), true);
    return true;
  }
};

struct IRFrameRst : OverlapIR {
  static constexpr Kind kind = Kind::IRFrameRst;
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(8); }
  py::object pack_cmd() override { return bare_mnemonic<kind>(); }
};
void bind_frame_updates(py::module_ &m) {
  bind_ir<IRFrameAdd, OverlapIR>(m);
  bind_ir<IRFrameRst, OverlapIR>(m);
}

}  // namespace control

}  // namespace velmora::ir
