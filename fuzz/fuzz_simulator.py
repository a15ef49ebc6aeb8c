"""Random programs and requests for the timing simulator.

Two kinds of input:
- views over random instructions (plays of 64-bit samples, silences, samples
  that are lists or strided arrays, zero-length waits) read with random
  slices, huge and negative positions and steps included: every answer must
  be what NumPy slicing of the same samples gives, and every refused index
  a ValueError;
- random programs (plays, silences, trigger waits, labels, jumps, loops)
  walked against random trigger trains and read through the view up to a
  bounded stop: the walk may fail only with its own errors (ValueError,
  RuntimeError and its MissingTriggerError, OverflowError) and prints
  nothing, every answer must match NumPy slicing of the
  samples the view cached, and the core's trig_line and _time_to_next_trig
  (negative clocks included) must agree with the trains laid out by hand.

A crash, a hang or any other exception is a failure.

Usage: python fuzz/fuzz_simulator.py [--seconds N] [--seed S]
Exits non-zero when an input fails; the input is written next to the
report (see the printed path).
"""
import contextlib
import faulthandler
import io
import os
import random
import sys
import time

import numpy as np

from velmora.orvix import _ir
from velmora.orvix._simulator import FakeKVXCCore, WaveTimingSimulator, WaveTimingWrapper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "simulator"))
from doubles import KernelDouble  # noqa: E402
from sim_support import Program, numpy_slice  # noqa: E402

import support  # noqa: E402

faulthandler.enable()

BIG = 2**63 - 1
EDGES = [0, 1, 7, 64, 100, 1000, 2**31, 2**32, 2**62, BIG, -1, -64, -(2**31), -(2**62), -BIG]


class Listed(_ir.IRWaitPoints):
    """Samples that are a list: joined through the interpreter."""

    def sim_data(self, *args, **kwargs):
        return [0.25 + k for k in range(self.points)]


class Strided(_ir.IRWaitPoints):
    """Samples in a strided array."""

    def sim_data(self, *args, **kwargs):
        return np.arange(-50.0, -50.0 + 3 * self.points)[::3]


def random_instructions(rnd, prog):
    out = []
    for _ in range(rnd.randrange(0, 12)):
        n = rnd.choice([0, 1, 2, 3, 8, 64, rnd.randrange(1, 300)])
        kind = rnd.randrange(5)
        if kind == 0 and n:
            out.append(prog.play(n))
        elif kind == 1:
            out.append(prog.silence(n))
        elif kind == 2:
            out.append(Listed(n))
        elif kind == 3:
            out.append(Strided(n))
        else:
            out.append(_ir.IRWaitPoints(0))
    return out


def random_range(rnd):
    def pick():
        return min(max(rnd.choice([rnd.randrange(-400, 400), rnd.choice(EDGES) + rnd.randrange(-3, 4)]), -BIG), BIG)

    start, stop = sorted((pick(), pick()))
    if rnd.random() < 0.05:
        start, stop = stop, start  # a start above the stop
    start = max(start, stop - BIG)
    step = rnd.choice([1, 1, 2, rnd.randrange(1, 70), 2**rnd.randrange(1, 63), BIG - rnd.randrange(0, 4)])
    if max(stop - start, 0) // step > 20000:
        step = max(1, (stop - start) // 2000)
    return start, stop, step


def check_view_slices(rnd, prog):
    instructions = random_instructions(rnd, prog)
    samples = (np.concatenate([np.asarray(i.sim_data(), dtype=float) for i in instructions])
               if instructions else np.zeros(0))
    view = WaveTimingWrapper(iter(instructions))
    for _ in range(rnd.randrange(1, 12)):
        if rnd.random() < 0.1:
            bad = rnd.choice([slice(0, 10, 0), slice(0, 10, -rnd.randrange(1, 10**20)), slice(None), (slice(0, 1),),
                              5, 2.5, slice(5, None)])
            try:
                view[bad]
            except ValueError:
                continue
            raise AssertionError(f"the index {bad!r} was not refused")
        start, stop, step = random_range(rnd)
        got = np.asarray(view[start:stop:step], dtype=float)
        want = numpy_slice(samples, start, stop, step) if start <= stop else np.zeros(0)
        if got.shape != want.shape or not np.array_equal(got, want):
            raise AssertionError(f"view[{start}:{stop}:{step}] of {len(samples)} samples: {got[:8]} != {want[:8]}")
    return len(instructions)


def random_program(rnd, prog):
    body = []
    labels = []
    for _ in range(rnd.randrange(1, 10)):
        kind = rnd.randrange(8)
        if kind <= 2:
            body.append(prog.play(rnd.choice([1, 4, 16, 64])))
        elif kind == 3:
            body.append(prog.silence(rnd.choice([0, 5, 100])))
        elif kind == 4:
            body.append(prog.wait_trig())
        else:
            label = prog.label()
            labels.append(label)
            body.append(label)
    for _ in range(rnd.randrange(0, 3)):
        target = rnd.choice(labels) if labels and rnd.random() < 0.9 else prog.label()  # sometimes not in the program
        jump = prog.loop(rnd.choice([-1, 0, 1, 2, 3, 5, 2**70]), target) if rnd.random() < 0.7 else prog.jump(target)
        body.insert(rnd.randrange(len(body) + 1), jump)
    return body


def check_walk(rnd, prog, kernel):
    program = random_program(rnd, prog)
    kernel.instruction_list = program
    sim = WaveTimingSimulator(kernel)
    sim.reset()
    sim.analyze()
    if rnd.random() < 0.3:
        sim.kvxc.clock_count = rnd.choice([-1, -100, -1000, 5])  # a clock before the play's start
    out = io.StringIO()
    period, num = rnd.choice([0, 1, 10, 100, 1000, -5]), rnd.choice([0, 1, 3, 50, 10**10])
    view = sim.play_with_trig(period, num)
    for _ in range(rnd.randrange(1, 5)):
        start, stop, step = random_range(rnd)
        stop = min(stop, 30000)
        start = max(start, stop - 60000)
        try:
            with contextlib.redirect_stdout(out):
                got = np.asarray(view[start:stop:step], dtype=float)
        except (ValueError, RuntimeError, OverflowError):
            continue  # the walk's own failures
        cache = view.wave_cache
        keys = sorted(cache)
        samples = np.concatenate([np.asarray(cache[k], dtype=float) for k in keys]) if keys else np.zeros(0)
        if keys and (keys[0][0] != 0 or any(a[1] != b[0] for a, b in zip(keys, keys[1:]))):
            raise AssertionError(f"the cached segments leave gaps: {keys[:6]}")
        want = numpy_slice(samples, start, stop, step) if start <= stop else np.zeros(0)
        if got.shape != want.shape or not np.array_equal(got, want):
            raise AssertionError(f"view[{start}:{stop}:{step}] differs from its own cache")
    if out.getvalue():
        raise AssertionError(f"the simulator printed {out.getvalue()[:200]!r}")
    check_trigger_line(rnd, sim.kvxc, period, num)
    return len(program)


def distance(period, num, clock):
    """From `clock` to the first of the times period * c (c = 0 .. num - 1, in this order) at or after it."""
    if clock <= 0:
        return -clock  # the first time, 0
    if period <= 0:
        return None  # no later time exceeds the first
    c = -(-clock // period)
    return c * period - clock if c < num else None


def check_trigger_line(rnd, core, period, num):
    """The core's line against the train laid out by hand (empty when no walk step laid it out)."""
    line = core.trig_line
    if len(line) == 0:
        return
    expected = [period * c for c in range(min(num, 1000))]
    if len(line) != max(num, 0) or line[:1000] != expected or list(line[-3:]) != [period * c for c in
                                                                                   range(max(num - 3, 0), num)]:
        raise AssertionError(f"trig_line {line!r} differs from the train ({period}, {num})")
    for clock in [rnd.randrange(-200, 2000) for _ in range(5)] + [-BIG - 1, -(2**62), BIG]:
        want = distance(period, num, clock)
        if num <= 1000 and want != next((t - clock for t in expected if clock <= t), None):
            raise AssertionError("the fuzzer's own reference is wrong")
        if core._time_to_next_trig(clock) != want:
            raise AssertionError(f"_time_to_next_trig({clock}) != {want}")


def check_core_line(rnd):
    """trig_line of random trains (any period) against the list laid out one by one."""
    core = FakeKVXCCore(None)
    expected = []
    for _ in range(rnd.randrange(0, 8)):
        period, num = rnd.randrange(-30, 30), rnd.randrange(-2, 12)
        core.trig(period, num)
        core.process_event()
        last = expected[-1] if expected else 0
        expected.extend(last + period * c for c in range(max(num, 0)))
    line = core.trig_line
    i = rnd.randrange(-len(expected) - 2, len(expected) + 2)
    sl = slice(rnd.randrange(-20, 20), rnd.randrange(-20, 20), rnd.choice([1, 2, -1, -3, 7]))
    v = rnd.randrange(-50, 150)
    same = (len(line) == len(expected) and line == expected and line[sl] == expected[sl]
            and (v in line) == (v in expected) and line.count(v) == expected.count(v))
    if -len(expected) <= i < len(expected):
        same = same and line[i] == expected[i]
    if not same:
        raise AssertionError(f"trig_line {list(line)} differs from {expected} at {i}, {sl}, {v}")
    return len(expected)


def main():
    rnd, report, deadline = support.start("fuzz_simulator")
    count = failures = 0
    while time.monotonic() < deadline:
        case_seed = rnd.randrange(1 << 32)
        case = random.Random(case_seed)
        if os.environ.get("FUZZ_SIMULATOR_TRACE"):
            print("case", case_seed, flush=True)
        kernel = KernelDouble()
        prog = Program(kernel)
        kind = case.randrange(3)
        count += 1
        # a case that hangs ends the run with the stack of every thread
        faulthandler.dump_traceback_later(60, exit=True)
        try:
            if kind == 0:
                check_view_slices(case, prog)
            elif kind == 1:
                check_walk(case, prog, kernel)
            else:
                check_core_line(case)
        except Exception as e:  # noqa: BLE001 - any other exception is a finding
            failures += 1
            with open(report, "a", encoding="utf-8") as f:
                f.write(f"--- {type(e).__name__}: {e!r}\ncase kind {kind}, case seed {case_seed}\n")
            print(f"FAIL {type(e).__name__}: {e!r}\n  case kind {kind}, case seed {case_seed}", flush=True)
            if failures >= 20:
                break
        finally:
            faulthandler.cancel_dump_traceback_later()
    print(f"fuzz_simulator: {count} inputs, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
