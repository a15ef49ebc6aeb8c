// The waveform-memory load and play: IRLoadDDRImm "lodiddr" and
// IRPlayDDRImm "plyiddr".
#include "ir_module.h"
#include "operands.h"
#include "names.h"

namespace velmora::ir {

namespace {

using timing_play::Val;

// ---- waveform memory --------------------------------------------------------

// Pages of the waveform in waveform memory, with the instruction's b_width.
struct Pages {
  // Page size in bytes, bytes in the last page, and number of pages. A waveform of 1000 samples at
  // b_width 2 is 2000 bytes; with a step of 512 that makes 4 pages, the last holding 464 bytes.
  Val step, last_data, times;
};

// Plain integers take the native calculation. If a value is of another type, or the native helper
// declines, the same quantities are worked out with Python's operators below, so both routes must
// keep to one rule.
Pages ddr_pages(py::handle wave, py::handle b_width) {
  py::object size = attr(attr(wave, k().waveform), k().size);
  py::object step = attr(wave, k().step);
  std::int64_t n, b, s;
  timing_play::Pages p;
  if (timing_play::exact_int(size.ptr(), n) && timing_play::exact_int(b_width.ptr(), b) &&
      timing_play::exact_int(step.ptr(), s) && timing_play::ddr_pages(n, b, s, p))
    return {Val::of(s), Val::of(p.last_data), Val::of(p.times)};
  // nbytes % step or step; ceil(nbytes / step)
  py::object nbytes = mul(size, b_width);
  // Python's own remainder, so a step of zero raises ZeroDivisionError here, before the division
  // further down.
  py::object last = py::reinterpret_steal<py::object>(PyNumber_Remainder(nbytes.ptr(), step.ptr()));
  if (!last) throw py::error_already_set();
  int t = PyObject_IsTrue(last.ptr());
  if (t < 0) throw py::error_already_set();
  // A remainder of zero means the last page is full, not empty: 1024 bytes at step 512 give 2
  // pages with 512 bytes in the last.
  if (!t) last = step;
  py::object times = timing_play::py_call1(timing_play::consts().ceil, truediv(nbytes, step).ptr());
  return {Val::of(step), Val::of(last), Val::of(times)};
}

using rt::truth;

// Compares under a Python rich-comparison code. Only equality and less-or-equal have a native
// branch; another code, or a value that is no native integer, falls through to Python's
// comparison, which is slower but handles every code.
bool compare(const Val &a, std::int64_t b, int op) {
  std::int64_t x;
  if (a.as_int(x)) {
    switch (op) {
      case Py_EQ: return x == b;
      case Py_LE: return x <= b;
      default: break;
    }
  }
  int r = PyObject_RichCompareBool(a.py().ptr(), pyint(b).ptr(), op);
  // A negative result means the comparison raised, so it must be told apart before the result is
  // read as a truth value.
  if (r < 0) throw py::error_already_set();
  return r != 0;
}

// Loads the first page of a waveform ahead of its play.
struct IRLoadDDRImm : OverlapIR {
  static constexpr Kind kind = Kind::IRLoadDDRImm;
  static void init(IRBase &self, Args &a) {
    py::object wave = a.get<0>();
    a.init_bases();
    self.set(k().wave, wave);
    self.set(k().b_width, pyint(2));
    self.set(k().fifo_id, pyint(0));
  }
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override { return pyint(6); }
  py::object pack_cmd() override {
    py::object wave = get(k().wave);
    Pages p = ddr_pages(wave, get(k().b_width));
    // the bytes of the first page: a full page when the waveform spans more
    std::int64_t times;
    // Points into the local p, so p must live until the operand is written. With a single page
    // last_data is the whole waveform: 300 bytes at step 512 load 300, whereas 2000 bytes load
    // 512.
    const Val *first = &p.last_data;
    if (p.times.as_int(times)) {
      if (times > 1) first = &p.step;
    } else {
      // A page count that does not fit a native integer is compared by Python, with the same
      // meaning as the test above.
      int r = PyObject_RichCompareBool(p.times.py().ptr(), pyint(1).ptr(), Py_GT);
      if (r < 0) throw py::error_already_set();
      if (r) first = &p.step;
    }
    std::string out(mnemonic<kind>());
    out += ' ';
    append(out, attr(wave, k().offset));
    out += ", ";
    first->append_to(out);
    out += ", 1, ";
    append(out, get(k().fifo_id));
    return to_str(out);
  }
};

// Plays a whole waveform from waveform memory, optionally delayed and on a
// trigger.
struct IRPlayDDRImm : FixIR, LoadDDRIR, SimulationIR {
  static constexpr Kind kind = Kind::IRPlayDDRImm;
  static void init(IRBase &self, Args &a) {
    py::object wave = a.get<0>();
    a.init_bases();
    // Only the wave comes from the caller; the remaining fields start at defaults and are read
    // when the timing or text is asked for.
    self.set(k().wave, wave);
    self.set(k().wave_delay, pyint(0));
    self.set(k().b_width, pyint(2));
    self.set(k().mode, pyint(0));
    self.set(k().fifo_id, pyint(0));
    self.set(k().trig_source, pyint(0));
    self.set(k().pre_load, py::bool_(false));
  }
  py::object sim_data() const override { return attr(get(k().wave), k().waveform); }
  // The length in samples, without b_width, which matters only for the byte counts of the pages.
  py::object duration() const override { return attr(attr(get(k().wave), k().waveform), k().size); }
  py::object overhead() const override { return pyint(2); }
  py::object wait_time() const override {
    const timing_play::Consts &c = timing_play::consts();
    py::object params = timing_play::compile_params(get(k().kernel));
    py::object da = timing_play::get_param(params, c.k_da_srate, c.f8e9);
    py::object clock = timing_play::get_param(params, c.k_base_clock, c.f3_2e_8);
    py::object size = attr(attr(get(k().wave), k().waveform), k().size);
    double d, b;
    std::int64_t n, r;
    if (timing_play::exact_double(da.ptr(), d) && timing_play::exact_double(clock.ptr(), b) &&
        timing_play::exact_int(size.ptr(), n) && timing_play::ddr_play_blocks(n, d, b, r))
      return pyint(r);
    // Whole blocks of round(rate * clock) samples. At a rate of 8e9 and a clock of 3.2e-8 a block
    // is 256 samples, so 1000 samples give 3 and the rest is dropped. This route serves values the
    // native calculation above does not take.
    return floordiv(size, timing_play::py_round(mul(da, clock).ptr()));
  }
  // The delay operand: int(wave_delay * 1e9 // unit), 1 becoming 0.
  Val delay(py::handle params) const {
    const timing_play::Consts &c = timing_play::consts();
    py::object da = timing_play::get_param(params, c.k_da_srate, c.f8e9);
    py::object clock = timing_play::get_param(params, c.k_base_clock, c.f3_2e_8);
    py::object wave_delay = get(k().wave_delay);
    double d, b, w;
    std::int64_t unit, r;
    if (timing_play::exact_double(da.ptr(), d) && timing_play::exact_double(clock.ptr(), b) &&
        timing_play::exact_double(wave_delay.ptr(), w) && timing_play::ddr_delay_unit(d, b, unit) &&
        timing_play::ddr_delay(w, unit, r))
      return Val::of(r);
    // The unit is the clock in nanoseconds over the samples per nanosecond, each rounded first. A
    // rate of 8e9 and a clock of 3.2e-8 give 8 and 32, hence a unit of 4; a delay of 102 ns then
    // gives 102 // 4 = 25.
    py::object srate = timing_play::py_round(mul(da, c.e_9).ptr());
    py::object clk = timing_play::py_round(mul(clock, c.e9).ptr());
    py::object u = timing_play::py_round(truediv(clk, srate).ptr());
    py::object q = floordiv(mul(wave_delay, c.e9), u);
    Val v = Val::steal(PyNumber_Long(q.ptr()));
    if (compare(v, 1, Py_EQ)) return Val::of(0);
    return v;
  }
  py::object pack_cmd() override { return packed_str(); }
  // Besides appending the text this writes the masked mode back into the instruction, so it is not
  // a pure read.
  bool pack_into(std::string &out) override {
    py::object wave = get(k().wave);
    Pages p = ddr_pages(wave, get(k().b_width));
    py::object params = timing_play::compile_params(get(k().kernel));
    Val dly = delay(params);
    // bit 1 of mode (the delay applies) only for a delay of more than one unit
    std::int64_t mask = compare(dly, 1, Py_LE) ? 253 : 255;
    py::object mode_obj = get(k().mode);
    std::int64_t m;
    Val mode = timing_play::exact_int(mode_obj.ptr(), m) ? Val::of(m & mask)
                                                       : Val::steal(PyNumber_And(mode_obj.ptr(), pyint(mask).ptr()));
    set(k().mode, mode.py());
    bool pre = truth(get(k().pre_load));
    py::object offset = attr(wave, k().offset);
    // With pre_load the play starts at the second page: offset 4096, step 512 and 4 pages become
    // address 4608 and 3 pages. last_data is unchanged because the final page is still the same
    // one.
    Val addr = pre ? timing_play::add(Val::of(offset), p.step) : Val::of(offset);
    Val times = pre ? timing_play::sub(p.times, Val::of(1)) : p.times;
    out += mnemonic<kind>();
    out += ' ';
    addr.append_to(out);
    out += ", ";
    p.last_data.append_to(out);
    out += ", ";
    times.append_to(out);
    out += ", ";
    dly.append_to(out);
    out += ", ";
    mode.append_to(out);
    out += ", ";
    append(out, get(k().fifo_id));
    // The pre_load flag sits between the FIFO number and the trigger source; the operands are
    // positional, so their order must be kept.
    out += pre ? ", 1, " : ", 0, ";
    append(out, get(k().trig_source));
    return true;
  }
};

}  // namespace

// kSimData and kDuration go with the sim_data() and duration() overrides, which only the play has.
void bind_waveform_memory(py::module_ &m) {
  bind_ir<IRLoadDDRImm, OverlapIR>(m);
  bind_ir<IRPlayDDRImm, FixIR, LoadDDRIR, SimulationIR>(m, kDuration | kSimData);
}

}  // namespace velmora::ir
