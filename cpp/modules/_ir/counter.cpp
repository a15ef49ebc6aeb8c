// Counter instructions of the IO channels: cten, ctdis and the counter reads.
#include "text_operands.h"

#include "core/ir/control_text.h"
#include "names.h"

namespace velmora::ir {

namespace control {

namespace {

// The module's IOChannelMapping class.
py::handle channel_mapping() {
  PyObject *cls = shared().io_channel_mapping;
  // The handle returned below is borrowed from shared(). An empty slot ends here in a
  // RuntimeError, so callers can use the result without a null check of their own.
  if (!cls) raise(PyExc_RuntimeError, "IOChannelMapping is not available");
  return cls;
}

// Shared by IRStartCount and IRStopCount. It leaves idx_list holding a list whatever was passed,
// and count_map holding the mapping class itself, not an instance, for count_text to call later.
void init_count(IRBase &self, Args &a) {
  py::object member = a.get<0>();
  a.init_bases();
  // A list, or an instance of a list subclass, is stored as given. Anything else counts as one
  // member: 5 becomes [5], and a tuple (1, 2) becomes [(1, 2)], not [1, 2].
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
py::object count_text(const IRBase &self, std::string_view mnemonic) {
  // Both attributes are read when the text is made, so a change to idx_list or count_map after
  // construction shows in the next text.
  py::object map = self.get(k().count_map), list = self.get(k().idx_list);
  py::object mask = op(PyObject_CallMethodOneArg(map.ptr(), k().mask, list.ptr()));
  std::string out(mnemonic);
  out += " 0x";
  PyObject *o = mask.ptr();
  // Only an exact int is converted here. The width 2 is a minimum: a mask of 5 gives "05" and 511
  // gives "1ff".
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (!overflow && v >= 0) {
      append_hex_zfill(out, static_cast<std::uint64_t>(v), 2);
      return to_str(out);
    }
    PyErr_Clear();
  }
  // Negative masks, masks too wide for a long long and objects that are not exact ints are left to
  // Python's own formatting.
  append_value(out, op(PyObject_Format(o, k().hex2)));
  return to_str(out);
}

// "<mnemonic> %A<idx> <selector>" of the fixed-selector reads.
py::object selector_text(const IRBase &self, std::string_view mnemonic, char selector) {
  std::string out(mnemonic);
  out += " %A";
  append_value(out, self.get(k().idx));
  out += ' ';
  out += selector;
  return to_str(out);
}

// Sets the idx that selector_text prints after "%A". The value is not checked here; it is turned
// into text only when pack_cmd runs.
void init_register(IRBase &self, Args &a) {
  py::object reg = a.get<0>();
  a.init_bases();
  self.set(k().idx, reg);
}

}  // namespace

// Same layout and cycle counts as IRStopCount. Only kind differs, and through it the mnemonic put
// before the mask.
struct IRStartCount : OverlapIR {
  static constexpr Kind kind = Kind::IRStartCount;
  static void init(IRBase &self, Args &a) { init_count(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return count_text(*this, mnemonic<kind>()); }
};

struct IRStopCount : OverlapIR {
  static constexpr Kind kind = Kind::IRStopCount;
  static void init(IRBase &self, Args &a) { init_count(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return count_text(*this, mnemonic<kind>()); }
};

// Reads one channel into a register. The channel is stored as given and parsed only in pack_cmd,
// so a bad channel is refused when the text is made, not at construction.
struct IRCtrd : OverlapIR {
  static constexpr Kind kind = Kind::IRCtrd;
  static void init(IRBase &self, Args &a) {
    py::object reg = a.get<0>(), channel = a.get<1>();
    a.init_bases();
    self.set(k().reg, reg);
    self.set(k().channel, channel);
  }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override {
    py::object reg = get(k().reg), channel = get(k().channel);
    py::object found =
        op(PyObject_CallMethodOneArg(channel_mapping().ptr(), k().parse_channel, channel.ptr()));
    Py_ssize_t n = PyObject_Length(found.ptr());
    // A length of -1 means Python has already set an error. It has to be passed on before the test
    // below, which would replace it with the ValueError about channels.
    if (n < 0) throw py::error_already_set();
    if (n != 1) {
      // "%U" in the message needs a str object, and channel may be of another type. A channel that
      // parses to nothing (n = 0) is refused here as well as one that parses to several.
      py::object text = op(PyObject_Str(channel.ptr()));
      PyErr_Format(PyExc_ValueError, "ctrd only supports one IO channel, got \"%U\"", text.ptr());
      throw py::error_already_set();
    }
    std::string out(mnemonic<kind>());
    out += " %A";
    append_value(out, reg);
    out += ' ';
    // The parsed entry is printed, not the channel the caller gave: with reg 2 and a parse result
    // of [4], the operands are "%A2 4".
    append_value(out, op(PySequence_GetItem(found.ptr(), 0)));
    return to_str(out);
  }
};

// IRCtrdprotocol, IRCrCheck and IRCtrd8ch share init_register and selector_text and differ in kind
// and in the last operand: '1' here, then '2' and '3'. With idx 3 the operands here are "%A3 1".
struct IRCtrdprotocol : OverlapIR {
  static constexpr Kind kind = Kind::IRCtrdprotocol;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, mnemonic<kind>(), '1'); }
};

struct IRCrCheck : OverlapIR {
  static constexpr Kind kind = Kind::IRCrCheck;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, mnemonic<kind>(), '2'); }
};

struct IRCtrd8ch : OverlapIR {
  static constexpr Kind kind = Kind::IRCtrd8ch;
  static void init(IRBase &self, Args &a) { init_register(self, a); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return pyint(3); }
  py::object pack_cmd() override { return selector_text(*this, mnemonic<kind>(), '3'); }
};

// ---- frame update -------------------------------------------------------------
void bind_counters(py::module_ &m) {
  bind_ir<IRStartCount, OverlapIR>(m);
  bind_ir<IRStopCount, OverlapIR>(m);
  bind_ir<IRCtrd, OverlapIR>(m);
  bind_ir<IRCtrdprotocol, OverlapIR>(m);
  bind_ir<IRCrCheck, OverlapIR>(m);
  bind_ir<IRCtrd8ch, OverlapIR>(m);
}

}  // namespace control

}  // namespace velmora::ir
