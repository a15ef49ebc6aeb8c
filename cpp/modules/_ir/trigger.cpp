// Trigger instructions: IRWaitTrig ("wtg"), IRTriggerConfigure ("gtsi") and
// IRTrigger ("gtg").
#include "ir_module.h"
#include "operands.h"
#include "names.h"
#include "runtime/py/class_lookup.h"

namespace velmora::ir {

namespace {

// The channel-name mapping as bound, to recognise it unchanged later: its
// class methods and its name table.
struct Mapping {
  PyObject *cls = nullptr, *mask = nullptr, *parse = nullptr, *table = nullptr;
};
Mapping &mapping() {
  static Mapping m;
  return m;
}

void remember_mapping() {
  Mapping &m = mapping();
  m.cls = shared().io_channel_mapping;
  if (!m.cls) return;
  auto *t = reinterpret_cast<PyTypeObject *>(m.cls);
  m.mask = rt::class_finds(t, k().mask);
  m.parse = rt::class_finds(t, k().parse_channel);
  m.table = rt::class_finds(t, k().DIR);
  for (PyObject *o : {m.mask, m.parse, m.table}) Py_XINCREF(o);  // kept for the life of the process
}

// Bits of one channel name looked up in the unchanged mapping: only a name
// that its normalisation (upper case, blanks removed) leaves as it is and
// that holds no range. False: let the mapping itself decide (ranges, other
// spellings, errors).
bool plain_name_bits(PyObject *table, PyObject *name, unsigned long long &bits) {
  if (!PyUnicode_CheckExact(name) || !PyUnicode_IS_ASCII(name)) return false;
  const char *s = reinterpret_cast<const char *>(PyUnicode_DATA(name));
  Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (s[i] == ' ' || s[i] == '-' || (s[i] >= 'a' && s[i] <= 'z')) return false;
  PyObject *v = PyDict_GetItemWithError(table, name);  // borrowed
  if (!v) {
    PyErr_Clear();
    return false;
  }
  std::int64_t idx;
  if (!timing_play::exact_int(v, idx) || idx < 0 || idx >= 64) return false;
  bits |= 1ull << idx;
  return true;
}

// Whether the mapping class still has the members it was bound with (three
// look-ups along its MRO, no Python code run).
bool mapping_unchanged(const Mapping &m) {
  auto *t = reinterpret_cast<PyTypeObject *>(m.cls);
  return rt::class_finds(t, k().mask) == m.mask && rt::class_finds(t, k().parse_channel) == m.parse &&
         rt::class_finds(t, k().DIR) == m.table;
}

// DIR.mask(channels). For the module's own mapping, unchanged, and plain
// channel names the mask is made here; anything else goes to the mapping's
// class method, whose result and errors are the same.
timing_play::Val channel_mask(const IRBase &self, PyObject *channels) {
  py::object dir = self.get(k().DIR);
  Mapping &m = mapping();
  if (m.cls && dir.ptr() == m.cls && PyDict_CheckExact(m.table)) {
    if (mapping_unchanged(m)) {
      unsigned long long bits = 0;
      bool fast = true;
      if (PyUnicode_Check(channels)) {
        fast = plain_name_bits(m.table, channels, bits);
      } else if (PyList_CheckExact(channels) || PyTuple_CheckExact(channels)) {
        // A look-up in the table can run the __eq__ of a key that a user put
        // there, and that may change the list: read its size anew for every
        // item and hold the item while it is looked up, as a for loop would.
        for (Py_ssize_t i = 0; fast && i < PySequence_Fast_GET_SIZE(channels); ++i) {
          py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(channels, i));
          fast = plain_name_bits(m.table, item.ptr(), bits);
        }
      } else {
        fast = false;
      }
      if (fast) return timing_play::Val::of(static_cast<std::int64_t>(bits & 255u));
    }
  }
  return timing_play::Val::steal(PyObject_CallMethodOneArg(dir.ptr(), k().mask, channels));
}

// The channel-name mapping every trigger instruction starts with.
py::handle io_channel_mapping() {
  py::handle dir = shared().io_channel_mapping;
  if (!dir) raise(PyExc_RuntimeError, "IOChannelMapping is not bound");
  return dir;
}

// Waits for the next trigger; heads the group that runs after it.
struct IRWaitTrig : UnfixIR, SimulationIR {
  static constexpr Kind kind = Kind::IRWaitTrig;
  static void init(IRBase &self, Args &a) {
    a.init_bases();
    self.set(k().sim_ir_type, sim_ir_type(kWait));
    self.set(k().irhead, pyint(1));
    self.set(k().trig_source, pyint(0));
    self.set(k()._wait_time, pyint(20));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(4); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  py::object pack_cmd() override { return bare_mnemonic<kind>(); }
};

// Configures the trigger generator of a set of IO channels.
struct IRTriggerConfigure : HalfPreIR, OverlapIR, SimulationIR {
  static constexpr Kind kind = Kind::IRTriggerConfigure;
  static void init(IRBase &self, Args &a) {
    py::object offset = a.get<0>(), width = a.get<1>(), shots = a.get<2>(), period = a.get<3>(), ch = a.get<4>();
    a.init_bases();
    self.set(k().DIR, io_channel_mapping());
    self.set(k().offset, offset);
    self.set(k().trigger_width, width);
    self.set(k().shots, shots);
    self.set(k().period, period);
    self.set(k().chs, ch);
    self.set(k()._wait_time, pyint(2));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  py::object pack_cmd() override {
    const timing_play::Consts &c = timing_play::consts();
    // Without a kernel the default base clock applies.
    py::object params = timing_play::compile_params_or_empty(get(k().kernel));
    py::object clock = timing_play::get_param(params, c.k_base_clock, c.f3_2e_8);
    timing_play::Val shots = timing_play::to_int(get(k().shots));
    timing_play::Val period = timing_play::clock_count(get(k().period), clock);
    timing_play::Val offset = timing_play::clock_count(get(k().offset), clock);
    timing_play::Val width = timing_play::clock_count(get(k().trigger_width), clock);
    py::object chs = get(k().chs);
    timing_play::Val mask = channel_mask(*this, chs.ptr());
    std::string out(mnemonic<kind>());
    out += ' ';
    timing_play::append_mask_hex2(out, mask);
    for (const timing_play::Val *v : {&shots, &period, &offset, &width}) {
      out += ',';
      v->append_to(out);
    }
    return to_str(out);
  }
};

// Fires trigger outputs on a set of IO channels.
struct IRTrigger : HalfPreIR, OverlapIR, SimulationIR {
  static constexpr Kind kind = Kind::IRTrigger;
  static void init(IRBase &self, Args &a) {
    py::tuple args = a.varargs();
    a.init_bases();
    self.set(k().args, args);
    self.set(k().DIR, io_channel_mapping());
    self.set(k()._wait_time, pyint(4));
  }
  py::object duration() const override { return pyint(0); }
  py::object overhead() const override { return pyint(1); }
  py::object wait_time() const override { return get(k()._wait_time); }
  void set_wait_time(py::handle value) override { set(k()._wait_time, value); }
  py::object pack_cmd() override { return packed_str(); }
  bool pack_into(std::string &out) override {
    py::object args = get(k().args);
    timing_play::Val mask = channel_mask(*this, args.ptr());
    out += mnemonic<kind>();
    out += ' ';
    timing_play::append_mask_hex2(out, mask);
    return true;
  }
};

}  // namespace

void bind_trigger(py::module_ &m) {
  remember_mapping();
  bind_ir<IRWaitTrig, UnfixIR, SimulationIR>(m, kSettableWaitTime | kDuration);
  bind_ir<IRTriggerConfigure, HalfPreIR, OverlapIR, SimulationIR>(m, kSettableWaitTime | kDuration);
  bind_ir<IRTrigger, HalfPreIR, OverlapIR, SimulationIR>(m, kSettableWaitTime | kDuration);
}

}  // namespace velmora::ir
