"""Speed of the instruction-queue builder, measured side by side in one run.

Prints ratios only; never asserts. Runs in well under a minute.

The work: the program of one channel as a caller writes it for a repeated
experiment (per shot: trigger wait, a register test with IF/ELSE bodies, a
play, an idle time, a judgement-bit test; the shots grouped under up to ten
counted loops), built with the emitters and compiled to the flat command list.
It is done by velmora.compiler.brisq and by `PyChannel` below, a plain-Python
builder doing the same work on the same record classes.

  1. Building the program (emitter calls from Python).
  2. compile() of the built program: the plain-Python builder resolves the
     placeholders in one pass too (`resolve_linear`); for small programs also
     the step-by-step resolution (each placeholder rescans the whole list),
     which grows with the square of the list.
  3. compile() time per record at about 7k, 29k and 117k records (flat means
     linear), beside a program of plain records only (no blocks, no
     placeholders) of the same sizes, and beside the memory floor: a plain
     loop reading the plays-only program's records and making one record of
     the same class from each (the data class's own constructor, collector
     paused as compile pauses it). Growth that the floor shows too comes
     from the machine's memory, not from compile.
  4. The "targets" line: the largest program's ratio to the plain-Python
     compile, and the spread of the cost per record over the three sizes.

Timings of the things compared are taken in turns (one call each per
round, the best of the rounds kept), so that a change in the machine's
load during the run falls on both sides alike.
"""

import copy
import gc
import sys
import time

import numpy as np

from velmora.compiler import brisq as bq
from velmora.compiler.brisq import (QInsEnd, QInsJump, QInsJumpWithJudge, QInsJumpWithReg, QInsMov,
                                    QInsPlaceholder, QInsPlayWave, QInsPlayZero, QInsWait, QInsWaitTrig)

from bench_support import best

# Each placeholder hands its jumps on, rescanning the whole list: the tests' reference resolution.
sys.path.insert(0, __file__.rsplit("/bench/", 1)[0] + "/tests/brisq")
from brisq_support import literal_resolve as resolve_literal  # noqa: E402


# ---------------------------------------------------------------- plain-Python builder


class PyQueue(bq.GenTagMixin):
    """The same builder in plain Python (frames and envelopes of the channel left out)."""

    def __init__(self, channel=None):
        self.i_set, self.symbol_set, self.symbol_idx = [], {}, -1
        self.last_ins, self.is_first_trig, self.if_stack = None, True, []
        self.channel = channel or self

    def _append_ins(self, cmd):
        self.last_ins = cmd
        self.i_set.append(cmd)

    def _emit(self, cls, **fields):
        rec = cls(tag=self.generate_tag, **fields)
        self._append_ins(rec)
        return rec

    def _map_var(self, var):
        if var in self.symbol_set:
            return self.symbol_set[var]
        self.symbol_idx += 1
        if self.symbol_idx >= 16:
            raise RuntimeError("Up to 16 variables can be configured")
        self.symbol_set[var] = self.symbol_idx
        return self.symbol_idx

    def wait(self):
        return self._emit(QInsWait)

    def end(self):
        if not isinstance(self.last_ins, QInsWait):
            self.wait()
        return self._emit(QInsEnd)

    def wait_for_trigger(self):
        if not self.is_first_trig:
            self.wait()
        self.is_first_trig = False
        return self._emit(QInsWaitTrig)

    def play_wave(self, frame_tag, env_tag, amp=1, freq=0, phase=0):
        return self._emit(QInsPlayWave, frame=frame_tag, envelop=env_tag, amp=amp, attach_freq=freq,
                          attach_phase=phase)

    def play_zero(self, width):
        return self._emit(QInsPlayZero, width=width)

    def ins_variable(self, reg, value):
        return self._emit(QInsMov, reg=self.channel._map_var(reg), value=int(value), type="=")

    def ins_add(self, reg, value):
        return self._emit(QInsMov, reg=self.channel._map_var(reg), value=int(value), type="+")

    def ins_if(self, formula):
        blk = PyIf(self.channel, formula)
        self._append_ins(blk)
        self.if_stack.append(blk)
        return blk

    def ins_else(self):
        blk = PyQueue(self.channel)
        self.if_stack.pop().else_block = blk
        return blk

    def ins_loop(self, times):
        blk = PyLoop(self.channel, times)
        self._append_ins(blk)
        return blk

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return None

    def _compile(self):
        out = []
        for item in self.i_set:
            if isinstance(item, PyQueue):
                out.extend(item._compile())
            else:
                out.append(copy.copy(item))
        return out

    def compile(self, resolve=None):
        work = self._compile()
        if not work or not isinstance(work[-1], (QInsWait, QInsEnd)):
            work.append(self.wait())
        if not isinstance(work[-1], QInsEnd):
            work.append(self.end())
        return (resolve or resolve_linear)(work)


class PyIf(PyQueue):
    def __init__(self, channel, formula):
        super().__init__(channel)
        self.else_block = None
        name, value = formula.replace(" ", "").split("==")
        if name in channel.symbol_set:
            self.key_ins = QInsJumpWithReg(self.generate_tag, channel.symbol_set[name], int(value), None)
        else:
            bit = int(name[5:])
            self.key_ins = QInsJumpWithJudge(self.generate_tag, int(value) << bit, 1 << bit, None)

    def _compile(self):
        body = PyQueue._compile(self)
        else_part = self.else_block._compile() if self.else_block is not None else []
        while len(else_part) < 3:
            else_part.append(QInsWait(self.generate_tag))
        p = QInsPlaceholder(self.generate_tag)
        body.append(p)
        self.key_ins.target = body[0].tag
        w = [QInsWait(self.generate_tag) for _ in range(5)]
        return [w[0], self.key_ins, w[1], w[2]] + else_part + [w[3], QInsJump(self.generate_tag, p.tag), w[4],
                                                               QInsWait(self.generate_tag)] + body


class PyLoop(PyQueue):
    def __init__(self, channel, times):
        super().__init__(channel)
        self.times, self.var = times, self.generate_tag

    def _compile(self):
        body = PyQueue._compile(self)
        reg = self.channel._map_var(self.var)
        s = QInsMov(self.generate_tag, reg, 0, "=")
        body.append(QInsMov(self.generate_tag, reg, 1, "+"))
        p = QInsPlaceholder(self.generate_tag)
        w = [QInsWait(self.generate_tag) for _ in range(5)]
        return [s] + body + [w[0], QInsJumpWithReg(self.generate_tag, reg, self.times, p.tag), w[1], w[2],
                             QInsJump(self.generate_tag, body[0].tag), p, w[3], w[4]]


def resolve_linear(work):
    """The same in one pass: hand-offs composed from the last one backwards."""
    final = {}
    places = [p for p, e in enumerate(work) if isinstance(e, QInsPlaceholder)]
    for p in reversed(places):
        nxt = work[p + 1].tag
        final[work[p].tag] = final.get(nxt, nxt)
    result = []
    for e in work:
        t = getattr(e, "target", None)
        if t is not None and t in final:
            e.target = final[t]
        if not isinstance(e, QInsPlaceholder):
            result.append(e)
    return result


# ---------------------------------------------------------------- the program


def program(ch, shots, play):
    ch.ins_variable("n", 0)
    per_loop = max(1, shots // 10)
    q = ch
    for i in range(shots):
        if i % per_loop == 0 and i // per_loop < 10:
            q = ch.ins_loop(3)
        if q is ch:
            ch.wait_for_trigger()
        with q.ins_if("n==1") as yes:
            play(yes, 0.5)
            yes.play_zero(8e-9)
        with q.ins_else() as no:
            no.play_zero(4e-9 * (i % 7))
        play(q, 1.0)
        q.ins_add("n", 1)
        q.play_zero(1e-7)
        with q.ins_if("FREQ_1==0") as jb:
            jb.wait()
    return ch


def build_cpp(shots):
    ch = bq.InsChannel([1e8], [np.full(64, 0.5)])
    sig = ch.f_set[0] * ch.e_set[0]
    return program(ch, shots, lambda q, amp: q.play_wave(sig, amp))


def build_py(shots):
    return program(PyQueue(), shots, lambda q, amp: q.play_wave("f", "e", amp))


def best_of_turns(fns, rounds=7):
    """The shortest time of each of fns, called in turns, one call each per round."""
    times = [float("inf")] * len(fns)
    for _ in range(rounds):
        for k, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            times[k] = min(times[k], time.perf_counter() - t0)
    return times


def plays_only(n):
    """A channel of n plain records (no blocks, no placeholders)."""
    plain = bq.InsChannel()
    for i in range(n):
        plain.play_zero(4e-9 * (i % 7))
    return plain


def floor_loop(plain):
    """A plain loop making a QInsPlayZero from each of `plain`'s, the collector paused: the memory floor."""
    records = [r for r in plain.i_set if type(r) is QInsPlayZero]

    def make():
        gc.disable()
        try:
            return [QInsPlayZero(r.tag, r.width) for r in records]
        finally:
            gc.enable()
    return make, len(records)


def main():
    print("instruction-queue builder: plain-Python time / C++ time (higher is better for C++)")
    for shots in (100, 1000):
        t_cpp = best(lambda: build_cpp(shots))
        t_py = best(lambda: build_py(shots))
        n = len(build_cpp(shots).compile())
        print(f"  build  {shots:5d} shots ({n:6d} records): {t_py / t_cpp:5.2f}x")
    headline = None
    for shots in (100, 1000, 4000):
        ch, pq = build_cpp(shots), build_py(shots)
        t_cpp, t_py = best_of_turns([ch.compile, pq.compile])
        line = f"  compile {shots:4d} shots ({len(ch.compile()):6d} records): vs one-pass Python {t_py / t_cpp:5.2f}x"
        if shots <= 1000:
            t_lit = best(lambda: pq.compile(resolve_literal), repeat=2)
            line += f", vs step-by-step Python {t_lit / t_cpp:7.1f}x"
        print(line)
        headline = (len(ch.compile()), t_py / t_cpp)
    print("  compile time per record (flat = linear), beside a program of plays only and the memory floor")
    print("  (a plain loop making a record from each of the plays; each figure's ratio to its own at the smallest size):")
    sizes = []
    fns = []
    for shots in (260, 1040, 4160):
        ch = build_cpp(shots)
        n = len(ch.compile())
        plain = plays_only(n)
        make, n_floor = floor_loop(plain)
        sizes.append((n, n_floor))
        fns += [ch.compile, plain.compile, make]
    times = best_of_turns(fns)
    per = [[times[3 * i + k] / (n_floor if k == 2 else n) for k in range(3)] for i, (n, n_floor) in enumerate(sizes)]
    for i, (n, _) in enumerate(sizes):
        cols = [f"{per[i][k] * 1e9:6.0f} ns/record ({per[i][k] / per[0][k]:4.2f})" for k in range(3)]
        print(f"    {n:6d} records: {cols[0]}; plays only {cols[1]}; floor {cols[2]}")
    pers = [p[0] for p in per]
    print(f"  targets: compile of {headline[0]} records {headline[1]:5.2f}x the plain-Python compile (>= 10x); "
          f"cost per record from 7k to 117k records within {max(pers) / min(pers):4.2f}x (<= 1.3x)")


if __name__ == "__main__":
    main()
