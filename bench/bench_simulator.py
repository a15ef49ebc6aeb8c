"""Timing simulator: reading samples through the view against the memory floor and a plain-Python walk.

Run:  python bench/bench_simulator.py [plays]

Programs (as a kernel's parse leaves them, built from the package's IR classes):
- straight:  `plays` waveform-memory plays (default 100,000) of 256 samples each, drawing on 64
             distinct waveforms, no triggers;
- endless:   a label, a trigger wait, four plays of 256 samples and a jump back to the label,
             played against 10**12 triggers 2048 samples apart (it never ends of its own accord).

Rows, each measured side by side in this one run (best of several repetitions):
- one request:       view[0:N] over the whole straight program (N = plays * 256 samples), against
                     the memory floor (a numpy copy of N 64-bit floats) and against the plain-Python walk;
- 10k requests:      the same N samples read as 10,000 consecutive requests; the cost per request of the
                     last thousand against the first thousand (flat means 1.0);
- last 256 samples:  view[N-256:N] alone on a fresh view, against the plain-Python walk;
- endless to S:      view[0:S] of the endless program for S = 8M .. 64M samples, against a numpy copy of
                     S 64-bit floats; ns per sample at each S shows whether the cost is linear in the stop.

The plain-Python walk below is the simulator written directly in Python: a core object whose walk is a
generator (trigger line as a list, jump map as a dict, the flag tests with SimIRType) and a view that caches (begin, end) -> samples in a dict, scans the sorted keys for each request and joins
pieces with numpy.hstack. Targets: one long request within 5x of the memory floor, the cost linear in the
stop, and at least 20x the plain-Python walk when the output is small (the last 256 samples).
"""
import gc
import sys
import time

import numpy as np

from velmora.orvix import _ir
from velmora.orvix._simulator import WaveTimingSimulator

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/tests")
from doubles import KernelDouble  # noqa: E402

SimIRType = _ir.SimulationIR.SimIRType


# ---------------------------------------------------------------- the plain-Python simulator --
class PyCore:
    """The sequencer core written directly in Python: trigger line as a list, jump map as a dict."""

    def __init__(self, kernel, sequence):
        self.kernel, self.sequence = kernel, sequence
        self.trig_line, self.trig_period, self.trig_num = [], 0, 0
        self.jump_target = {ins: i for i, ins in enumerate(sequence)}
        self.current_pointer = self.clock_count = 0

    def trig(self, period, num):
        self.trig_period, self.trig_num = int(period), int(num)

    def process_event(self):
        if self.trig_num:
            last = self.trig_line[-1] if self.trig_line else 0
            self.trig_line.extend(last + self.trig_period * c for c in range(self.trig_num))
            self.trig_num = 0

    def _time_to_next_trig(self, clock_count):
        for t in self.trig_line:
            if clock_count <= t:
                return t - clock_count
        return None

    def run(self):
        n = len(self.sequence)
        loop_reg = [1, 1, 1, 1]
        while self.current_pointer < n:
            self.process_event()
            ins = self.sequence[self.current_pointer]
            t = ins.sim_ir_type
            if t & SimIRType.WAIT == SimIRType.WAIT:
                d = self._time_to_next_trig(self.clock_count)
                if d is None:
                    raise StopIteration("No points to wait for")
                out = _ir.IRWaitPoints(d, kernel=self.kernel)
            elif t & SimIRType.BRANCH == SimIRType.BRANCH:
                raise RuntimeError("BRANCH")
            elif t & SimIRType.LOOP == SimIRType.LOOP:
                if ins.count > loop_reg[0]:
                    self.current_pointer = self.jump_target.get(ins.target, n)
                    loop_reg[0] += 1
                    continue
                loop_reg[0] = 1
                out = ins
            elif t & SimIRType.JUMP == SimIRType.JUMP:
                self.current_pointer = self.jump_target.get(ins.target, n)
                continue
            elif t & SimIRType.IGNORE == SimIRType.IGNORE:
                self.current_pointer += 1
                continue
            else:
                out = ins
            yield out
            self.clock_count += out.duration
            self.current_pointer += 1


def py_walk(sequence, period, num, kernel):
    core = PyCore(kernel, sequence)
    core.trig(period, num)
    return core.run()


class PyView:
    """The sample view in Python: a dict cache scanned in sorted order for every request."""

    def __init__(self, it):
        self.iter, self.wave_cache, self.wave_pointer = it, {}, 0

    def __getitem__(self, item):
        start, stop, step = item.start or 0, item.stop, item.step or 1
        if not self._check_cache(start, stop):
            p = self.wave_pointer
            for ins in self.iter:
                data = ins.sim_data()
                if ins.duration > 0:
                    self.wave_cache[(p, p + ins.duration)] = data
                p += ins.duration
                if p >= stop:
                    break
            self.wave_pointer = p
        return self._from_cache(start, stop)[:stop - start:step]

    def _check_cache(self, start, stop):
        keys = sorted(self.wave_cache)
        return any(b <= start < e for b, e in keys) and any(b <= stop < e for b, e in keys)

    def _from_cache(self, start, stop):
        keys = [k for k in sorted(self.wave_cache) if k[0] < stop and k[1] > start]
        if not keys:
            return np.zeros(stop - start, np.float32)
        (b0, e0) = keys[0]
        if len(keys) == 1 and b0 <= start and stop < e0:
            return self.wave_cache[keys[0]][start - b0:stop - b0]
        pieces = []
        if start < b0:
            pieces.append(np.zeros(b0 - start, np.float32))
        for b, e in keys:
            pieces.append(self.wave_cache[(b, e)][max(start, b) - b:min(stop, e) - b])
        end = keys[-1][1]
        if stop > end:
            pieces.append(np.zeros(stop - end, np.float32))
        return np.hstack(pieces)


# ---------------------------------------------------------------- programs --
class Wave:
    def __init__(self, samples):
        self.waveform = samples


def straight_program(kernel, plays):
    rng = np.random.default_rng(1)
    waves = [Wave(rng.standard_normal(256)) for _ in range(64)]
    return [_ir.IRPlayDDRImm(waves[i % 64], kernel=kernel) for i in range(plays)]


def endless_program(kernel):
    rng = np.random.default_rng(2)
    label = _ir.IRPlaceholder(kernel=kernel)
    plays = [_ir.IRPlayDDRImm(Wave(rng.standard_normal(256)), kernel=kernel) for _ in range(4)]
    return [label, _ir.IRWaitTrig(kernel=kernel), *plays, _ir.IRJumpImmNormal(label, kernel=kernel)]


def simulator(program):
    kernel = KernelDouble(program)
    sim = WaveTimingSimulator(kernel)
    sim.reset()
    sim.analyze()
    return sim


def best(fn, reps=3):
    times = []
    for _ in range(reps):
        gc.collect()
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    plays = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    n = plays * 256
    kernel = KernelDouble()
    program = straight_program(kernel, plays)
    sim = simulator(program)

    # the two simulators agree
    ours = sim.play_with_trig(0, 0)[0:n]
    theirs = PyView(py_walk(program, 0, 0, kernel))[0:n]
    assert np.array_equal(ours, theirs) and ours.dtype == theirs.dtype
    del ours, theirs

    src = np.random.default_rng(3).standard_normal(n)
    t_floor = best(lambda: src.copy())
    def one_request():
        sim.kvxc.reset()
        return sim.play_with_trig(0, 0)[0:n]

    t_one = best(one_request)
    t_py_one = best(lambda: PyView(py_walk(program, 0, 0, kernel))[0:n], reps=2)
    print(f"one request of {n:,} samples:      {t_one * 1e3:8.1f} ms   memory floor {t_floor * 1e3:7.1f} ms   "
          f"ratio to floor {t_one / t_floor:5.2f} (target <= 5)   plain Python {t_py_one * 1e3:8.1f} ms  "
          f"speed-up {t_py_one / t_one:5.1f}x")

    # 10k consecutive requests
    sim.kvxc.reset()
    view = sim.play_with_trig(0, 0)
    chunk = n // 10_000
    stamps = []
    t0 = time.perf_counter()
    for i in range(10_000):
        view[i * chunk:(i + 1) * chunk]
        if i % 1000 == 999:
            stamps.append(time.perf_counter())
    t_many = stamps[-1] - t0
    first, last = stamps[0] - t0, stamps[-1] - stamps[-2]
    print(f"10k requests of {chunk} samples:      {t_many * 1e3:8.1f} ms   per request first 1000 "
          f"{first / 1000 * 1e6:6.2f} us, last 1000 {last / 1000 * 1e6:6.2f} us   last/first {last / first:4.2f} "
          f"(flat = 1)")
    del view
    gc.collect()

    # the last 256 samples alone
    def last_ours():
        sim.kvxc.reset()  # back to the start of the analysed program (its jump map made anew)
        return sim.play_with_trig(0, 0)[n - 256:n]

    t_last = best(last_ours)
    t_py_last = best(lambda: PyView(py_walk(program, 0, 0, kernel))[n - 256:n], reps=2)
    assert np.array_equal(last_ours(), PyView(py_walk(program, 0, 0, kernel))[n - 256:n])
    print(f"last 256 samples alone:           {t_last * 1e3:8.1f} ms   plain Python {t_py_last * 1e3:8.1f} ms   "
          f"speed-up {t_py_last / t_last:5.1f}x (target >= 20)")
    del src, sim, program
    gc.collect()

    # the endless triggered program, read to growing stops
    endless = endless_program(kernel)
    esim = simulator(endless)
    check = esim.play_with_trig(2048, 10**12)[0:2048 * 50]
    assert np.array_equal(check, PyView(py_walk(endless, 2048, 60, kernel))[0:2048 * 50])
    for stop in (8 << 20, 16 << 20, 32 << 20, 64 << 20):
        def read():
            esim.kvxc.reset()
            return esim.play_with_trig(2048, 10**12)[0:stop]

        t = best(read, reps=2)
        src = np.zeros(stop)
        src[1::7] = 1.0
        t_floor = best(lambda: src.copy(), reps=2)
        del src
        gc.collect()
        print(f"endless to {stop >> 20:2d}M samples:           {t * 1e3:8.1f} ms   memory floor {t_floor * 1e3:7.1f} ms"
              f"   ratio to floor {t / t_floor:5.2f}   {t / stop * 1e9:5.2f} ns per sample")


if __name__ == "__main__":
    main()
