// Counter instructions of the IO channels (cten, ctdis, ctrd) and the frame
// update instructions (Fmai, drst).
#include "instr_b_common.h"

#include "core/ir/instr_b_text.h"

namespace velmora::ir {

namespace instr_b {

namespace {

// Keeps operands as attributes and turns them into counter and frame commands at packing time.
// Start and stop share init_count and count_text and differ in the mnemonic; three register reads
// share init_register and selector_text and differ in a fixed selector, while IRCtrd derives its
// selector from a channel name. Masks of ordinary integers are formatted in C++ and other values
// go through Python's own operations, so both routes have to agree on the text. The counter masks
// and IRCtrd depend on the IOChannelMapping class having been bound first.
struct Keys {
  PyObject *idx_list = key("idx_list"), *count_map = key("count_map"), *mask = key("mask"), *reg = key("reg"),
           *channel = key("channel"), *parse_channel = key("parse_channel"), *idx = key("idx"),
           *frames = key("frames"), *frequency = key("frequency"), *phase = key("phase"), *hex2 = key("02x"),
           *bin32 = key("032b"), *CH1 = key("CH1"), *drst = key("drst");
};
// The static is filled at the first call, when the interpreter can already make strings, and later
// calls return the same keys.
const Keys &k() {
  static const Keys keys;
  return keys;
}

// ---- counters ---------------------------------------------------------------

// The module's IOChannelMapping class.
py::handle channel_mapping() {
  // A borrowed pointer, returned without a new reference; shared() keeps the class alive.
  PyObject *cls = shared().io_channel_mapping;
  if (!cls) raise(PyExc_RuntimeError, "IOChannelMapping is not available");
  return cls;
}

void init_count(IRBase &self, Args &a) {
  py::object member = a.req("count_member");
  a.init_bases();
  // A list, or an instance of a list subclass, is passed on as it is. Anything else becomes the
  // one element of a new list, so "CH1" is stored as ["CH1"] and count_text can rely on a list
  // form.
  if (PyList_Check(member.ptr())) {
    self.set(k().idx_list, member);
  } else {
    py::list one;
    one.append(member);
    self.set(k().idx_list, one);
  }
  self.set(k().count_map, channel_mapping());
}

// "<mnemonic> 0x" + format(count_map.mask(idx_list), "02x")
py::object count_text(const IRBase &self, const char *mnemonic) {
  py::object map = self.get(k().count_map), list = self.get(k().idx_list);
  // Called as a Python method on the stored mapping, so a replacement may return something other
  // than a plain int; the branches below allow for that.
  py::object mask = op(PyObject_CallMethodOneArg(map.ptr(), k().mask, list.ptr()));
  std::string out = mnemonic;
  out += " 0x";
  PyObject *o = mask.ptr();
  // Exact ints only, since an int subclass may bring its own __format__. For ["CH1", "CH2"] the
  // mask is 1 | 2 = 3, and "cten" gives "cten 0x03".
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow && v >= 0) {
      append_hex_zfill(out, static_cast<std::uint64_t>(v), 2);
      return to_str(out);
    }
    // A negative or too large int continues to Python's format, which must not start with an error
    // pending.
    PyErr_Clear();
  }
  append_value(out, op(PyObject_Format(o, k().hex2)));
  return to_str(out);
}

// "ctrd %A<idx> <selector>" of the fixed-selector reads.
py::object selector_text(const IRBase &self, char selector) {
  // With idx 5 and selector '2' the text is "ctrd %A5 2".
  std::string out = "ctrd %A";
  append_value(out, self.get(k().idx));
  out += ' ';
  out += selector;
  return to_str(out);
}

// The argument register_idx is stored as idx, the attribute selector_text reads.
void init_register(IRBase &self, Args &a) {
  py::object reg = a.req("register_idx");
  a.init_bases();
  self.set(k().idx, reg);
}

}  // namespace

struct IRStartCount : OverlapIR {
  static void init(IRBase &self, Args &a) { init_count(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return count_text(*this, "cten"); }
};

struct IRStopCount : OverlapIR {
  static void init(IRBase &self, Args &a) { init_count(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return count_text(*this, "ctdis"); }
};

struct IRCtrd : OverlapIR {
  static void init(IRBase &self, Args &a) {
    py::object reg = a.req("reg_nember"), channel = a.opt("channel", k().CH1);
    a.init_bases();
    self.set(k().reg, reg);
    // Stored unparsed: a bad channel name or a range is reported by pack_cmd, not by the
    // constructor.
    self.set(k().channel, channel);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override {
    py::object reg = get(k().reg), channel = get(k().channel);
    // Asks the shared class directly, unlike count_text, which uses the mapping stored on the
    // object. The result holds zero-based indices.
    py::object found =
        op(PyObject_CallMethodOneArg(channel_mapping().ptr(), k().parse_channel, channel.ptr()));
    Py_ssize_t n = PyObject_Length(found.ptr());
    if (n < 0) throw py::error_already_set();
    // "CH3" gives [2] and passes; "CH1-CH2" gives [0, 1] and is refused, as the command has room
    // for one selector.
    if (n != 1) {
      py::object text = op(PyObject_Str(channel.ptr()));
      PyErr_Format(PyExc_ValueError, "ctrd only supports one IO channel, got \"%U\"", text.ptr());
      throw py::error_already_set();
    }
    std::string out = "ctrd %A";
    // Register 4 with channel "CH3" gives "ctrd %A4 2": the selector is the zero-based index, not
    // the number in the name.
    append_value(out, reg);
    out += ' ';
    append_value(out, op(PySequence_GetItem(found.ptr(), 0)));
    return to_str(out);
  }
};

struct IRCtrdprotocol : OverlapIR {
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, '1'); }
};

struct IRCrCheck : OverlapIR {
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, '2'); }
};

struct IRCtrd8ch : OverlapIR {
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, '3'); }
};

// ---- frame update -------------------------------------------------------------

namespace {

// The frequency or phase argument as a double, as a `float` parameter takes it.
py::object as_float(py::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return py::reinterpret_borrow<py::object>(v);
  double d = PyFloat_AsDouble(v.ptr());
  // -1.0 is a valid value as well as the error mark, so only a pending exception tells a failure.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return pyfloat(d);
}

// Base-2 digits of the or of 1 << f over the frames, zero-filled to 32.
void append_frame_mask(std::string &out, py::handle frames) {
  PyObject *fo = frames.ptr();
  if (PyList_CheckExact(fo)) {
    FrameMask mask;
    bool fast = true;
    const Py_ssize_t n = PyList_GET_SIZE(fo);
    for (Py_ssize_t i = 0; i < n && fast; ++i) {
      // A borrowed element is enough here, because reading exact ints runs no Python code that
      // could alter the list.
      PyObject *f = PyList_GET_ITEM(fo, i);
      if (!PyLong_CheckExact(f)) {
        fast = false;
        break;
      }
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(f, &overflow);
      fast = !overflow && mask.add(v);
    }
    // Nothing is appended until the whole list has been accepted, so a switch to the slower route
    // leaves no partial digits in out.
    if (fast) return mask.append_binary(out);
    PyErr_Clear();
  }
  // The interpreter's way: any iterable, any element type, its errors.
  py::object mask = pyint(0), one = pyint(1);
  py::object it = op(PyObject_GetIter(fo));
  // PyIter_Next returns null both at the end and on failure; the check after the loop tells them
  // apart.
  while (PyObject *f = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(f);
    mask = op(PyNumber_Or(mask.ptr(), lshift(one, item).ptr()));
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  // 32 is a minimum width. Frames 0 and 3 give 1 | 8 = 9, written as 28 zeros and "1001"; a
  // repeated frame changes nothing, and frame 40 would give 41 digits.
  append_value(out, op(PyObject_Format(mask.ptr(), k().bin32)));
}


}  // namespace

struct IRFrameAdd : OverlapIR {
  static void init(IRBase &self, Args &a) {
    py::object frames = a.req("frames"), frequency = a.req("frequency"), phase = a.req("phase");
    // Both numbers are converted before the list check, which decides the error seen when several
    // arguments are wrong.
    frequency = as_float(frequency);
    phase = as_float(phase);
    // Checks the constructor argument only. The attribute can be replaced later, which is why
    // append_frame_mask still handles other iterables.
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
    out += "Fmai 0b";
    append_frame_mask(out, get(k().frames));
    out += ' ';
    // The flag selects the scale: false for frequency, true for phase. A frequency of 125e6 and a
    // phase of pi both come to half of 4294967296 / 32, that is 67108864.
    append_frame_word(out, get(k().frequency), false);
    out += ' ';
    append_frame_word(out, get(k().phase), true);
    return true;
  }
};

// Has no init of its own and stores no operands; the text is the constant key.
struct IRFrameRst : OverlapIR {
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(8); }
  py::object pack_cmd() override { return py::reinterpret_borrow<py::object>(k().drst); }
};

// No flags are passed, in keeping with these structs, which return constant wait times and
// override neither set_wait_time nor duration.
void bind_counters(py::module_ &m) {
  bind_ir<IRFrameAdd, OverlapIR>(m, "IRFrameAdd");
  bind_ir<IRFrameRst, OverlapIR>(m, "IRFrameRst");
  bind_ir<IRStartCount, OverlapIR>(m, "IRStartCount");
  bind_ir<IRStopCount, OverlapIR>(m, "IRStopCount");
  bind_ir<IRCtrd, OverlapIR>(m, "IRCtrd");
  bind_ir<IRCtrdprotocol, OverlapIR>(m, "IRCtrdprotocol");
  bind_ir<IRCrCheck, OverlapIR>(m, "IRCrCheck");
  bind_ir<IRCtrd8ch, OverlapIR>(m, "IRCtrd8ch");
}

}  // namespace instr_b

}  // namespace velmora::ir
