"""The pass pipeline on kernels of 1k, 4k and 16k input instructions, C++ rules against plain Python.

Run:  python bench/bench_stagerun.py [sizes...]

A kernel holds a few envelope definitions and a frame, then shots of (trigger wait, play, wait,
capture) repeated up to the input size, with varied envelope lengths and wait widths, as the kernel
front end emits them. The IR is rebuilt before every timed run (outside the timing); each row is the
best of five runs.

Rows (ms per run, ratio = plain Python / C++):
- timing rule: TimingRule.order_ins on the grouped list that the first seven rules leave, against
  the same algorithm written in plain Python below (same IR classes, same filler objects).
- rules:       the kernel's thirteen default rules, each called as the pass runner calls it, against
  the same thirteen rules in plain Python (below).
- translator:  the optimisers and NormalTranslator.translate_ir on the list that the rules and checkers
  leave, against the plain-Python optimisers and translator of py_translate.py.
- timing+text: the timing rule and the translator, against the plain-Python timing rule and
  translator: the work the C++ takes over from the Python of the original pipeline.
- ddr optimiser: PlayDDROptimizer on a waveform-memory kernel of as many shots (trigger wait, two
  waits, play), after the rules, against the plain-Python optimiser; the next play of each wait is
  found from an index made once, so the work grows linearly with the shots.
- stagerun:    the whole run through the pass runner with the passes that exist (rules, and the
  checkers, optimisers and translator once their modules are built); the plain-Python column runs
  the plain-Python rules, the same checkers, and the plain-Python optimisers and translator.
Below the table, the two routes inside stagerun side by side (the same kernels, every pass of this
build): the passes on the program held by the run, as far as their modules take it, against every pass
one call at a time on lists (the program route switched off), ratio = call by call / program; with the
stages the program went through and how many filler objects it made (_stagerun._last_route and
_last_filler_made).
Below that, the memory side of the growth: for the C++ rows run alone (rules, timing rule, stagerun), the
operating system's minor page faults per input of one run after a warm-up (memory the run had to be given
anew: Python releases what a run freed, so every run of a long kernel faults its new objects in again). Page
faults are counted by the kernel, not timed, so they do not move with the machine's load.
Both sides are first checked to give the same program (classes, counts and wait times).
The target is >= 10x for the rules and linear growth: t(16k) / t(1k) close to 16.

To add a stage, give STAGES an entry (see `later_stages`): the bench then runs it on both sides.
"""
import resource
import sys
import time

import numpy as np

from velmora.orvix import _ir, _rules, _stagerun
from velmora.orvix._ir import (FixIR, IRCapture, IRDelay, IREnvelope, IRFrame, IRJumpImmNormal, IRNop,
                               IRPlayImm, IRStop, IRTimingPlaceholder, IRTrigger, IRTriggerConfigure, IRWait,
                               IRWaitDDR, IRWaitTrig, FakeIR, HalfPreIR, LoadDDRIR, OverlapIR, PreIR,
                               ReconstitutionIR, UnfixIR)
from velmora.orvix._stagerun import stagerun

sys.path.insert(0, __file__.rsplit("/bench/", 1)[0] + "/tests")
from doubles import KernelDouble  # noqa: E402
from py_translate import PyOptimizers, PyTranslator, py_optimize, py_translate  # noqa: E402

RULE_NAMES = ["EnvelopeRule", "PreConfigRule", "KernelRule", "WitiRule", "WtgAlign", "BranchRule", "PlayDDRRule",
              "TimingRule", "ReTagRule", "TrigWitiRule", "HalfPreTimingRule", "AddJumpRule", "AutoStopRule"]


# ------------------------------------------------------------------------------- the input kernel --
def build_kernel(n):
    """A kernel of about n input instructions: envelopes and a frame, then (wtg, play, wait, capture) shots."""
    envs = [IREnvelope(np.zeros(size)) for size in (64, 96, 160, 256)]
    frame = IRFrame(1e8, 0.0, 0)
    items = envs + [frame]
    shot = 0
    while len(items) < n:
        env = envs[shot % len(envs)]
        items.append(IRWaitTrig())
        items.append(IRPlayImm(frame, env, 0.5, 0.0, 1e8, 0.0))
        items.append(IRWait((20 + 4 * (shot % 7)) * 4e-9))
        items.append(IRCapture([1e8], 1e-6, 0.0, 1e-6, False, True, False, False))
        shot += 1
    return KernelDouble(items)


# --------------------------------------------------------------------- plain-Python rules (reference) --
def py_timing(ir_list):
    lst = list(ir_list)
    for u in lst:
        if isinstance(u, UnfixIR):
            sub = u.ir_sub
            run, runs = [], []
            for i, x in enumerate(sub):
                if isinstance(x, OverlapIR):
                    run.append(i)
                else:
                    if len(run) > 1:
                        runs.append(run)
                    run = []
            for run in runs:
                for i in range(len(run)):
                    m = i
                    for j in range(i + 1, len(run)):
                        if sub[run[j]].wait_time >= sub[run[m]].wait_time:
                            m = j
                    sub[run[i]], sub[run[m]] = sub[run[m]], sub[run[i]]

    def covered(y):
        return y.wait_time if isinstance(y, OverlapIR) else y.overhead

    def process(items):
        last = len(items) - 1
        for idx in range(1, len(items)):
            if isinstance(items[idx], (UnfixIR, PreIR)):
                continue
            if idx == last:
                items[idx].real_wait_time = items[idx].wait_time
            items[idx - 1].real_wait_time = items[idx - 1].wait_time - covered(items[idx])
        if len(items) == 1:
            items[0].real_wait_time = items[0].wait_time

    process(lst)
    for u in lst:
        if isinstance(u, UnfixIR):
            process(u.ir_sub)
            if u.ir_sub:
                u.real_wait_time = u.wait_time - covered(u.ir_sub[0])

    def nops(n, line):
        out = []
        for _ in range(n):
            x = IRNop()
            x.line = line
            out.append(x)
        return out

    def pre(ir):
        n = ir.wait_time - ir.overhead
        return [ir] + (nops(n, ir.line) if n > 0 and not isinstance(ir, IREnvelope) else [])

    def overlap(ir):
        n = ir.real_wait_time - ir.overhead
        return [ir] + (nops(n, ir.line) if n > 0 else [])

    def fix(ir):
        n = ir.real_wait_time - ir.overhead
        if isinstance(ir, LoadDDRIR):
            return [ir, IRWaitDDR()] + [IRNop() for _ in range(3)]
        if n >= 6:
            d = IRDelay((n - 6) * 4e-9)
            d.line = ir.line
            return [ir, d] + nops(4, ir.line)
        return [ir] + nops(n, ir.line)

    def unfix(ir):
        import copy
        n = ir.real_wait_time - ir.irhead
        c = copy.copy(ir)
        c.ir_sub = []
        for x in ir.ir_sub:
            if isinstance(x, PreIR):
                c.ir_sub += pre(x)
            elif isinstance(x, FixIR):
                c.ir_sub += fix(x)
            elif isinstance(x, OverlapIR):
                c.ir_sub += overlap(x)
        out = [c]
        if n > 5:
            d = IRDelay((n - 5) * 4e-9)
            d.line = ir.line
            out += [d] + nops(3, ir.line)
        elif n > 0:
            out += nops(n, ir.line)
        return out

    result = []
    for x in lst:
        if isinstance(x, PreIR):
            result += pre(x)
        elif isinstance(x, UnfixIR):
            result += unfix(x)
        elif isinstance(x, OverlapIR):
            result += overlap(x)
        elif isinstance(x, FixIR):
            result += fix(x)
    return result


def py_rules(ir_list, kernel, **params):
    """The thirteen default rules in plain Python (the grouping places each item once, as the C++ one)."""
    envs, rest, addr = [], [], 0
    for x in ir_list:
        if isinstance(x, IREnvelope):
            n = len(x)
            addr = -(-addr // 32) * 32
            x.envelope_slice = slice(addr, addr + n, 1)
            addr += n
            envs.append(x)
        else:
            rest.append(x)
    lst = envs + rest
    lst = [x for x in lst if isinstance(x, PreIR)] + [x for x in lst if not isinstance(x, PreIR)]
    for x in lst:
        if isinstance(x, UnfixIR):
            for y in x.ir_sub:
                if y.kernel is None:
                    y.kernel = kernel
        elif x.kernel is None:
            x.kernel = kernel
    lst = [x for x in lst if not (isinstance(x, IRWait) and x.wait_time == 0)]
    align = params.get("trig_align_time", 10)
    for x in lst:
        if isinstance(x, IRWaitTrig):
            x.wait_time = align
    top, owner, groups, placed = [], None, {}, {id(x) for x in lst}
    for x in lst:
        if isinstance(x, PreIR):
            top.append(x)
        elif isinstance(x, UnfixIR):
            owner = x
            groups[id(x)] = (x, [])
            top.append(x)
        elif owner is not None:
            groups[id(owner)][1].append(x)
        else:
            top.append(x)
    for o, members in groups.values():
        o.ir_sub[:] = [y for y in o.ir_sub if id(y) not in placed] + members
    for x in top:  # waveform-memory plays: none in this kernel, so only the walk
        if isinstance(x, UnfixIR):
            for y in x.ir_sub:
                if isinstance(y, LoadDDRIR):
                    y.b_width = params.get("ddr_play_bwidth", 2)
    lst = py_timing(top)

    def retag(items):
        for p, x in enumerate(items):
            if isinstance(x, UnfixIR):
                retag(x.ir_sub)
            if isinstance(x, FakeIR) and not isinstance(x, IRTimingPlaceholder):
                for y in items[p:]:
                    if not isinstance(y, FakeIR):
                        x.tag = y.tag
                        break
    retag(lst)
    if any(isinstance(x, (IRTrigger, IRTriggerConfigure)) for x in lst):
        w = IRWait(2.56e-7)
        w.kernel = lst[0].kernel
        lst.insert(0, w)

    def half(items):
        start = None
        for p, x in enumerate(items):
            if isinstance(x, UnfixIR):
                half(x.ir_sub)
            elif isinstance(x, HalfPreIR):
                start = p if start is None else start
            elif start is not None:
                for i in range(start, p):
                    items[i].wait_time = (p - i) * HalfPreIR.WAIT_TIME
                start = None
    half(lst)
    head = IRNop()
    lst = [head, IRNop(), IRNop()] + lst + [IRJumpImmNormal(head), IRNop(), IRNop(), IRNop()]
    return lst + [IRStop(), IRNop(), IRNop(), IRNop()]


def cpp_rules(ir_list, kernel, **params):
    lst = ir_list
    for name in RULE_NAMES:
        lst = getattr(_rules, name)().order_ins(lst, kernel=kernel, **params)
    return lst


def grouped(kernel):
    """The list the timing rule receives: the kernel's list through the first seven rules."""
    lst = list(kernel.instruction_list)
    for name in RULE_NAMES[:7]:
        lst = getattr(_rules, name)().order_ins(lst, kernel=kernel, **kernel.compile_params)
    return lst


# ------------------------------------------------------------------------------ the later stages --
class ListTranslator:
    def translate_ir(self, ir_list, **kwargs):
        return None, ir_list


def later_stages():
    """pass_params of the stages after the rules that exist in this build."""
    params = {"checkers": [], "optimizers": [], "translate": ListTranslator}
    try:
        from velmora.orvix import _checkers
        params["checkers"] = [getattr(_checkers, n) for n in (
            "OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker")]
    except ImportError:
        pass
    try:
        from velmora.orvix import _optimizations
        params["optimizers"] = [_optimizations.JumpImmOptimizer, _optimizations.PlyiAmpOptimizer,
                                _optimizations.PlayDDROptimizer]
    except ImportError:
        pass
    try:
        from velmora.orvix import _translate
        params["translate"] = _translate.NormalTranslator
    except ImportError:
        pass
    return params


class PyRules:
    """The plain-Python rules as one rule class, for the reference run through the runner."""

    def order_ins(self, ir_list, **kwargs):
        return py_rules(ir_list, **kwargs)


STAGES = later_stages()


def run_stagerun(kernel, rules, python_later=False):
    kernel.pass_params = dict(STAGES, rules=rules)
    if python_later:
        kernel.pass_params.update(optimizers=[PyOptimizers], translate=PyTranslator)
    return stagerun(kernel)


def translated_input(kernel):
    """(kernel, the list the optimisers receive): the rules and checkers of this build."""
    lst = cpp_rules(list(kernel.instruction_list), kernel, **kernel.compile_params)
    for cls in STAGES["checkers"]:
        lst, _ = cls().check_ir(lst)
    return kernel, lst


def build_ddr_kernel(n):
    """A waveform-memory kernel of about n input instructions: (wtg, wait, wait, play) shots."""
    waves = [_ir.IRArbWaveform(f"w{i}", np.zeros(256 * (1 + i % 3))) for i in range(4)]
    items = list(waves)
    shot = 0
    while len(items) < n:
        items += [IRWaitTrig(), IRWait((8 + shot % 5) * 4e-9), IRWait(4e-8), _ir.IRPlayDDRImm(waves[shot % 4])]
        shot += 1
    return KernelDouble(items)


def ddr_input(kernel):
    """(kernel, the list the optimisers receive on the waveform-memory route)."""
    return kernel, cpp_rules(list(kernel.instruction_list), kernel, **kernel.compile_params)


def timed_translation(kernel_and_grouped, timing, translate):
    """The grouped list (made before the timing starts) through a timing rule, the closing rules and a
    translator."""
    kernel, lst = kernel_and_grouped
    lst = timing(lst)
    for name in RULE_NAMES[8:]:
        lst = getattr(_rules, name)().order_ins(lst, kernel=kernel, **kernel.compile_params)
    return translate(lst, kernel)


# ----------------------------------------------------------------------------------- measuring --
def describe(lst):
    out = []
    for x in lst:
        out.append((type(x).__name__, x.wait_time, x.real_wait_time))
        if isinstance(x, UnfixIR):
            out.append(describe(x.ir_sub))
    return out


def best(make, work, repeat=5):
    times = []
    for _ in range(repeat):
        arg = make()
        t0 = time.perf_counter()
        work(arg)
        times.append(time.perf_counter() - t0)
    return min(times)


def faults_per_input(make, work, n, repeat=3):
    """Fewest minor page faults per input of `work` over `repeat` runs, after one warm-up run."""
    work(make())
    counts = []
    for _ in range(repeat):
        arg = make()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        work(arg)
        counts.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    return min(counts) / n


def route_times(n, repeat=5):
    """Best stagerun times of the kernel of n inputs with the rules on the program and one call at a time,
    the two measured in turn."""
    rules = [getattr(_rules, x) for x in RULE_NAMES]
    times = {True: [], False: []}
    reached = None
    try:
        for _ in range(repeat):
            for on in (True, False):
                _stagerun._set_program_route(on)
                k = build_kernel(n)
                t0 = time.perf_counter()
                run_stagerun(k, rules)
                times[on].append(time.perf_counter() - t0)
                if on:
                    reached = (_stagerun._last_route(), _stagerun._last_filler_made())
    finally:
        _stagerun._set_program_route(True)
    return min(times[True]), min(times[False]), reached


def main(sizes=(1000, 4000, 16000)):
    rows = {}
    for n in sizes:
        k = build_kernel(n)
        assert describe(cpp_rules(list(k.instruction_list), k, **k.compile_params)) == describe(
            py_rules(list(build_kernel(n).instruction_list), k, **k.compile_params)), "programs differ"
        assert describe(_rules.TimingRule().order_ins(grouped(build_kernel(n)))) == describe(
            py_timing(grouped(build_kernel(n)))), "timing differs"

        def fresh():
            return build_kernel(n)

        if "translate" in STAGES and STAGES["translate"] is not ListTranslator:
            k1, lst1 = translated_input(build_kernel(n))
            k2, lst2 = translated_input(build_kernel(n))
            assert [line.split("#")[0] for line in STAGES["translate"]().translate_ir(
                py_optimize(lst1), kernel=k1)[1].split("\n")] == [
                line.split("#")[0] for line in py_translate(py_optimize(lst2), k2)[1].split("\n")], "texts differ"
            cpp_tr = STAGES["translate"]
            from velmora.orvix import _optimizations
            k3, l3 = ddr_input(build_ddr_kernel(n))
            k4, l4 = ddr_input(build_ddr_kernel(n))
            assert [type(x) for x in _optimizations.PlayDDROptimizer().optimize_ir(l3)] == [
                type(x) for x in py_optimize(l4)], "waveform-memory lists differ"

            def cpp_text(lst, kernel):
                for cls in STAGES["optimizers"]:
                    lst = cls().optimize_ir(lst)
                return cpp_tr().translate_ir(lst, kernel=kernel)

            def with_grouped():
                k = fresh()
                return k, grouped(k)

            translator_rows = {
                "ddr optimiser": (
                    best(lambda: ddr_input(build_ddr_kernel(n)), lambda a: _optimizations.PlayDDROptimizer().optimize_ir(a[1])),
                    best(lambda: ddr_input(build_ddr_kernel(n)), lambda a: py_optimize(a[1]))),
                "translator": (best(lambda: translated_input(fresh()), lambda a: cpp_text(a[1], a[0])),
                               best(lambda: translated_input(fresh()), lambda a: py_translate(py_optimize(a[1]), a[0]))),
                "timing+text": (
                    best(with_grouped, lambda kg: timed_translation(kg, lambda g: _rules.TimingRule().order_ins(g),
                                                                   cpp_text)),
                    best(with_grouped, lambda kg: timed_translation(
                        kg, py_timing, lambda lst, k: py_translate(py_optimize(lst), k)))),
            }
        else:
            translator_rows = {}

        rows[n] = {
            "timing rule": (best(lambda: grouped(fresh()), lambda g: _rules.TimingRule().order_ins(g)),
                            best(lambda: grouped(fresh()), py_timing)),
            "rules": (best(fresh, lambda k: cpp_rules(list(k.instruction_list), k, **k.compile_params)),
                      best(fresh, lambda k: py_rules(list(k.instruction_list), k, **k.compile_params))),
            "stagerun": (best(fresh, lambda k: run_stagerun(k, [getattr(_rules, x) for x in RULE_NAMES])),
                         best(fresh, lambda k: run_stagerun(k, [PyRules], python_later=True))),
            **translator_rows,
        }
    stages = ", ".join(f"{key}: {len(v) if isinstance(v, list) else v.__name__}" for key, v in STAGES.items())
    print(f"later stages in this build: {stages}")
    print(f"{'row':<14}{'inputs':>8}{'C++ ms':>10}{'Python ms':>11}{'ratio':>8}")
    for n, r in rows.items():
        for name, (t_cpp, t_py) in r.items():
            print(f"{name:<14}{n:>8}{t_cpp * 1e3:>10.2f}{t_py * 1e3:>11.2f}{t_py / t_cpp:>8.2f}", flush=True)
    print(f"{'stagerun routes':<16}{'inputs':>8}{'program ms':>12}{'calls ms':>10}{'ratio':>8}   program route reached, "
          f"filler objects made")
    for n in sizes:
        t_prog, t_calls, (route, made) = route_times(n)
        print(f"{'':<16}{n:>8}{t_prog * 1e3:>12.2f}{t_calls * 1e3:>10.2f}{t_calls / t_prog:>8.2f}   {route}, {made}",
              flush=True)
    print(f"{'page faults':<14}{'inputs':>8}{'rules':>10}{'timing rule':>13}{'stagerun':>10}   per input")
    rules = [getattr(_rules, x) for x in RULE_NAMES]
    for n in sizes:
        faults = (faults_per_input(lambda: build_kernel(n), lambda k: cpp_rules(list(k.instruction_list), k,
                                                                               **k.compile_params), n),
                  faults_per_input(lambda: grouped(build_kernel(n)), lambda g: _rules.TimingRule().order_ins(g), n),
                  faults_per_input(lambda: build_kernel(n), lambda k: run_stagerun(k, rules), n))
        print(f"{'':<14}{n:>8}{faults[0]:>10.3f}{faults[1]:>13.3f}{faults[2]:>10.3f}", flush=True)
    lo, hi = min(sizes), max(sizes)
    for name in rows[lo]:
        growth = rows[hi][name][0] / rows[lo][name][0]
        print(f"{name}: ratio at {hi} {rows[hi][name][1] / rows[hi][name][0]:.1f}x (target >= 10), "
              f"t({hi})/t({lo}) = {growth:.1f} (linear: {hi / lo:.0f})")


if __name__ == "__main__":
    main(tuple(int(a) for a in sys.argv[1:]) or (1000, 4000, 16000))
