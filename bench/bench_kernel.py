"""Kernel compiler walk: a compile-time sweep and a small kernel called many times, against a plain-Python walk.

Run:  python bench/bench_kernel.py [passes]

Workloads (each measured side by side in this one run, best of several repetitions):
- sweep:  a kernel that declares an envelope and a frame, then unrolls a loop over `passes` amplitudes
          (default 2,000): each pass waits for a trigger, plays the envelope at that amplitude, increments
          the phase and waits, so the compile emits ~4 IR instructions per pass (~8,000 in all);
- ov calls: the sweep's loop body as constant and named `ov` calls (trigger wait, play, wait, capture),
          walked by `Kernel` (the short way: no copy of the call, no evaluation of its text when the
          arguments are constants or plain names) and by a subclass whose `_kernel_eval` is its own (every
          call evaluated from its printed text with the pre-call step's copy, the long way);
- calls:  a 10-statement kernel (declarations, a register, plays, a capture into the register, a branch on
          it, a hardware loop) called 300 times through the `kernel` decorator (a new SimulationKernel per
          call: source retrieval, parsing, the walk and the simulator's analysis).

Rows: time per IR instruction (sweep) and per call (calls) of the package's walk and of the plain-Python walk,
their ratio, and the share of each walk's time spent printing expressions back to source text (astor's
to_source) and evaluating them (eval of the text, the kernel functions and IR constructors it calls included).
The plain walk's shares are timed around those two steps; the package walk does the same evaluations and
prints each distinct expression text once per process, so its shares are estimated from the plain walk's
costs per evaluation and per printed text.

The plain-Python walk below is the same walk written directly in Python (ast.NodeVisitor, astor.to_source and
eval for every evaluated expression, no cache), restricted to what these kernels use.
"""
from __future__ import annotations

import ast
import copy
import gc
import inspect
import sys
import textwrap
import time

import astor
import numpy as np

from velmora.orvix import kernel as kmod

# ---------------------------------------------------------------- the plain-Python walk --


class PlainWalk(ast.NodeVisitor):
    """The walk in plain Python, for the statements the two workloads use."""

    def __init__(self, src, args=()):
        self.src = src
        self.args = args
        self.var_symbol, self.frame_symbol, self.envelope_symbol, self.register_symbol = {}, {}, {}, {}
        self.frame_idx = self.register_idx = 0
        self.instruction_list = []
        self.compile_params = dict(kmod.Kernel().compile_params)
        self.instr_target_map = {}
        self.pass_params = kmod.Kernel().pass_params
        self.max_frame = 16
        self.DefaultError = kmod.KernelParseError

    def parse(self):
        fn = ast.parse(self.src).body[0]
        for arg, value in zip(fn.args.args, self.args):
            self.var_symbol[arg.arg] = value
        for stmt in fn.body:
            self.visit(stmt)
        return self.instruction_list

    def create_scope(self):
        s = copy.copy(self)
        s.instruction_list = []
        return s

    def _raise_error(self, error_type, node, msg):
        raise error_type(msg)

    timing = {"print": 0.0, "eval": 0.0, "count": 0, "distinct": set()}

    def _kernel_eval(self, node, tables):
        loc = {"self": self, "node": node, "locals_list": tables}
        for t in tables:
            loc.update(t)
        t0 = time.perf_counter()
        text = astor.to_source(node)
        code = compile(text, "<string>", "eval")
        t1 = time.perf_counter()
        value = eval(code, vars(kmod), loc)
        t2 = time.perf_counter()
        timing = PlainWalk.timing
        timing["print"] += t1 - t0  # printing and compiling the text
        timing["eval"] += t2 - t1
        timing["count"] += 1
        timing["distinct"].add(text)
        return value

    def visit_Call(self, node):
        func = node.func
        if isinstance(func, ast.Attribute) and func.value.id in ("ov", "orvix"):
            node = copy.copy(node)
            node.func = ast.Name(func.attr, ast.Load())
            if kmod.KernelFunction.has_func(func.attr):
                kmod.KernelFunction.get_func(func.attr).pre_call(self, node)
            value = self._kernel_eval(node, [self.var_symbol, self.envelope_symbol, self.frame_symbol,
                                             self.register_symbol])
        else:
            value = self._kernel_eval(node, [self.var_symbol] if isinstance(func, ast.Attribute) else [])
        if isinstance(value, kmod.IRBase):
            value.line = node.lineno
            value.kernel = self
        return value

    def visit_Constant(self, node):
        return node.value

    def visit_BinOp(self, node):
        return self._kernel_eval(node, [self.var_symbol])

    def visit_Expr(self, node):
        value = self.visit(node.value)
        if isinstance(value, tuple):
            self.instruction_list.extend(v for v in value if isinstance(v, kmod.IRBase))
        elif isinstance(value, kmod.IRBase):
            self.instruction_list.append(value)

    def visit_AnnAssign(self, node):
        name, kind = node.target.id, node.annotation.attr
        value = self.visit(node.value) if node.value is not None else node.simple
        if kind == "Reg":
            n = self.register_idx
            self.register_symbol[name] = self.register_symbol["feedbackchnl_" + name] = n
            self.instruction_list.append(kmod.IRMov(n, value))
            self.register_idx = n + 1
        elif kind in ("Frame", "Envelope"):
            getattr(self, kind.lower() + "_symbol")[name] = value
            self.instruction_list.append(value)
        else:
            self.var_symbol[name] = value

    def visit_Assign(self, node):
        name = node.targets[0].id
        value = self.visit(node.value)
        self.instruction_list += [value, kmod.IRWait(1.2e-7, kernel=self), kmod.IRJmov(self.register_symbol[name])]

    def visit_If(self, node):
        test = node.test
        self.instruction_list.append(kmod.IRJumpConditional(self.register_symbol[test.left.id],
                                                            test.comparators[0].value,
                                                            self.register_symbol["feedbackchnl_" + test.left.id]))
        judge = self.instruction_list[-1].tag
        for s in node.body:
            self.visit(s)
        inside = kmod.IRJumpInside()
        label = kmod.IRTimingPlaceholder()
        self.instruction_list += [inside, label]
        label.tag = judge
        for s in node.orelse:
            self.visit(s)
        end = kmod.IRTimingPlaceholder()
        self.instruction_list += [kmod.IRWait(4e-9, kernel=self), end]
        end.tag = inside.tag

    def visit_For(self, node):
        target = node.target.id
        if target in self.var_symbol:
            values = self.visit(node.iter) if isinstance(node.iter, ast.Call) else self.var_symbol[node.iter.id]
            enabled = gc.isenabled()
            gc.disable()  # as the package's walk does while it unrolls
            try:
                for v in values:
                    self.var_symbol[target] = v
                    for s in node.body:
                        self.visit(s)
            finally:
                if enabled:
                    gc.enable()
        else:
            count = self.visit(node.iter)
            kmod.KernelFunction.get_func(node.iter.func.attr).for_call(self, copy.copy(node), count)


# ---------------------------------------------------------------- workloads --

SWEEP = """
def sweep(amps: ov.Var):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    f: ov.Frame = ov.init_frame(1e8, 0)
    a: ov.Var = 0
    for a in amps:
        ov.wait_for_trigger()
        ov.play_wave(e, a)
        ov.inc_phase(a * 0.5)
        ov.wait(1e-7)
"""


OV_CALLS = """
def shots(amps: ov.Var):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    a: ov.Var = 0
    for a in amps:
        ov.wait_for_trigger()
        ov.play_wave(e, a)
        ov.wait(1e-7)
        ov.capture(1.024e-6, 0, 1.024e-6)
"""


class LongWayKernel(kmod.Kernel):
    """A kernel whose evaluation step is its own: every ov call goes the long way."""

    def _kernel_eval(self, node, locals_list):
        return super()._kernel_eval(node, locals_list)


def small(gain: ov.Var = 0.5):  # noqa: F821 - kernel source, never run as Python
    e: ov.Envelope = ov.ins_envelope(np.ones(64))  # noqa: F821
    r: ov.Reg = 0  # noqa: F821
    ov.wait_for_trigger()  # noqa: F821
    ov.play_wave(e, gain)  # noqa: F821
    r = ov.capture(1e-6, 0, 1e-6)  # noqa: F821
    if r == 1:
        ov.play_wave(e, gain * 0.5)  # noqa: F821
    for r in ov.loop(3):  # noqa: F821
        ov.play_wave(e, 0.25)  # noqa: F821
        ov.wait(1e-7)  # noqa: F821
    ov.wait(2e-7)  # noqa: F821


def best(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def best_collected(fn, reps):
    """best() with the cyclic collector run before every repetition (the kernels made before are cycles: left
    uncollected, the collection they cause falls into the next timing)."""
    times = []
    for _ in range(reps):
        gc.collect()
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def measured_shares(fn):
    """One run of the plain walk with its printing and evaluation times: (total, print, eval, count, distinct)."""
    PlainWalk.timing = {"print": 0.0, "eval": 0.0, "count": 0, "distinct": set()}
    t = time.perf_counter()
    fn()
    total = time.perf_counter() - t
    tm = PlainWalk.timing
    return total, tm["print"], tm["eval"], tm["count"], len(tm["distinct"])


def report_shares(t_ours, plain_fn):
    """The plain walk's shares as measured; the package walk evaluates the same expressions (the same work) and
    prints each distinct expression text once, so its shares are estimated from the plain walk's costs."""
    total, t_print, t_eval, count, distinct = measured_shares(plain_fn)
    print(f"  plain walk:   source printing and compiling {t_print / total:6.1%}, evaluation {t_eval / total:6.1%} "
          f"({count} evaluations, {distinct} distinct texts)")
    per_print = t_print / count
    print(f"  package walk: source printing and compiling {distinct * per_print / t_ours:6.1%} (estimated: {distinct} texts "
          f"printed once), evaluation {t_eval / t_ours:6.1%} (estimated: the same evaluations)")


def main():
    passes = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    amps = list(np.linspace(0.1, 0.9, passes))
    src = textwrap.dedent(SWEEP)

    ours_sweep = lambda: kmod.Kernel.form_kernel(src, (amps,)).instruction_list  # noqa: E731
    plain_sweep = lambda: PlainWalk(src, (amps,)).parse()  # noqa: E731
    t_ours, irs = best(ours_sweep, 3)
    t_plain, irs_plain = best(plain_sweep, 2)
    assert len(irs) == len(irs_plain)
    n = len(irs)
    print(f"sweep: {passes} passes, {n} IR instructions")
    print(f"  package walk   {t_ours / n * 1e6:8.2f} us per IR instruction   total {t_ours * 1e3:8.1f} ms")
    print(f"  plain Python   {t_plain / n * 1e6:8.2f} us per IR instruction   total {t_plain * 1e3:8.1f} ms")
    print(f"  ratio (plain / package): {t_plain / t_ours:.1f}x")
    report_shares(t_ours, plain_sweep)

    src = textwrap.dedent(OV_CALLS)
    t_short, irs = best_collected(lambda: kmod.Kernel.form_kernel(src, (amps,)).instruction_list, 5)
    t_long, irs_long = best_collected(lambda: LongWayKernel.form_kernel(src, (amps,)).instruction_list, 5)
    assert [str(x) for x in irs] == [str(x) for x in irs_long]
    n = len(irs)
    print(f"ov calls: {passes} passes, {n} IR instructions")
    print(f"  short way      {t_short / n * 1e6:8.2f} us per IR instruction   total {t_short * 1e3:8.1f} ms")
    print(f"  long way       {t_long / n * 1e6:8.2f} us per IR instruction   total {t_long * 1e3:8.1f} ms")
    print(f"  ratio (long / short): {t_long / t_short:.1f}x")

    decorated = kmod.kernel(small)
    calls = 300

    def ours_calls():
        for _ in range(calls):
            decorated(0.5)

    def plain_calls():
        for _ in range(calls):
            PlainWalk(textwrap.dedent(inspect.getsource(small)), (0.5,)).parse()

    t_ours, _ = best(ours_calls, 3)
    t_plain, _ = best(plain_calls, 2)
    n_ir = len(decorated(0.5))
    print(f"calls: a 10-statement kernel ({n_ir} IR instructions) called {calls} times through the decorator")
    print(f"  package walk   {t_ours / calls * 1e6:8.1f} us per call")
    print(f"  plain Python   {t_plain / calls * 1e6:8.1f} us per call (no simulator analysis)")
    print(f"  ratio (plain / package): {t_plain / t_ours:.1f}x")
    report_shares(t_ours, plain_calls)


if __name__ == "__main__":
    main()
