"""The kernel's nine default checkers on programs of 1k, 4k and 16k input instructions, C++ against plain Python.

Run:  python bench/bench_checkers.py [sizes...]

The input is what the checkers really receive: a kernel list as the front end emits it (envelope definitions and
frames, then shots of trigger wait, play, wait, frame reset, capture, with varied envelope lengths and wait widths)
ordered, grouped and expanded by the kernel's thirteen default rules. Each row is the best of five runs, in ms per
run; ratio = plain Python / C++. Both sides are first checked to give the same entries and the same list.

Rows:
- checkers (own):  the nine checkers on the package's own IR classes (the C++ path of every read).
- checkers (sub):  the same program made of users' subclasses of the IR classes (the Python protocol for the
                   timing members).
"""
import sys
import time

import numpy as np

from velmora.orvix import _checkers, _errors, _ir, _rules
from velmora.orvix._ir import (FixIR, IRCapture, IRDelay, IREnvelope, IRFrame, IRFrameRst, IRNop, IRPlayImm,
                               IRWait, IRWaitTrig, LoadDDRIR, OverlapIR, UnfixIR, IRBase)

sys.path.insert(0, __file__.rsplit("/bench/", 1)[0] + "/tests")
from doubles import KernelDouble  # noqa: E402

RULES = ["EnvelopeRule", "PreConfigRule", "KernelRule", "WitiRule", "WtgAlign", "BranchRule", "PlayDDRRule",
         "TimingRule", "ReTagRule", "TrigWitiRule", "HalfPreTimingRule", "AddJumpRule", "AutoStopRule"]
CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker", "CapiChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker"]


def subclass_namespace():
    return {name: type("User" + name, (getattr(_ir, name),), {}) for name in
            ("IREnvelope", "IRFrame", "IRWaitTrig", "IRPlayImm", "IRWait", "IRFrameRst", "IRCapture")}


def program(n, ns, rng):
    """The rules' output for a kernel of about n input instructions built from the classes in ns."""
    envs = [ns["IREnvelope"](rng.uniform(-0.9, 0.9, size)) for size in (64, 96, 160, 256, 512)]
    frames = [ns["IRFrame"](float(rng.uniform(1e8, 5e9)), 0.0, i) for i in range(4)]
    items = envs + frames
    shot = 0
    while len(items) < n:
        items.append(ns["IRWaitTrig"]())
        items.append(ns["IRPlayImm"](frames[shot % 4], envs[shot % 5], float(rng.uniform(0, 1)), 0.0, 1e8, 0.0))
        items.append(ns["IRWait"]((20 + 4 * (shot % 7)) * 4e-9))
        items.append(ns["IRFrameRst"]())
        items.append(ns["IRCapture"]([1e8], 1.6e-8 * (1 + shot % 60), 0.0, 1e-6, False, True, False, False))
        shot += 1
    kernel = KernelDouble(items)
    working = list(items)
    for name in RULES:
        working = getattr(_rules, name)().order_ins(working, **kernel.compile_params, kernel=kernel)
    return working


# ------------------------------------------------------------------ plain-Python checkers (reference) --
def append_error(index, ir_list, error, msg, error_type, error_code="0x1000"):
    n = len(ir_list)
    if index >= n:
        return error
    error.append([msg, ir_list[index - 1] if index > 0 else None, ir_list[index],
                  ir_list[index + 1] if index < n - 1 else None, error_type, error_code])
    return error


def py_overlap(ir_list):
    def duration(cycles, seconds):
        count = "%d cycle%s" % (cycles, "" if cycles == 1 else "s")
        return "%d ns (%s%s)" % (cycles * 4, count, " of 4 ns, %.9g s" % (cycles * 4e-9) if seconds else "")

    def window(index, lst, error):
        budget = lst[index].wait_time - lst[index].overhead
        used, crossed = 0, False

        def overlap(p, at):
            # a window over a trigger wait: at its owner, with the cycles it must last
            if not crossed:
                append_error(p, lst, error, "Instructions can not arrange", _errors.TimingError)
                return
            need = at + lst[index].overhead
            append_error(index, lst, error, "Instructions can not arrange: the statement right before "
                         "ov.wait_for_trigger() must last at least %s for the instructions after the trigger wait "
                         "to fit; it lasts %s: lengthen it" % (duration(need, True),
                                                                 duration(lst[index].wait_time, False)),
                         _errors.TimingError)

        for p in range(index + 1, min(index + 101, len(lst))):
            x = lst[p]
            if isinstance(x, IRDelay):
                used += x.wait_time + x.overhead
            elif isinstance(x, FixIR):
                if used + x.overhead > budget:
                    overlap(p, used + x.overhead)
                break
            elif isinstance(x, OverlapIR):
                if used + x.wait_time > budget:
                    overlap(p, used + x.wait_time)
                    if crossed:
                        break
                used += x.overhead
            else:
                crossed = crossed or (isinstance(x, UnfixIR) and isinstance(x, IRWaitTrig))
                used += x.wait_time
        return error

    def walk(lst, error):
        for p, x in enumerate(lst):
            if isinstance(x, FixIR) and not isinstance(x, IRDelay):
                window(p, lst, error)
        return error

    error = walk(ir_list, [])
    for x in ir_list:
        if isinstance(x, UnfixIR):
            walk(x.ir_sub, error)
    return list(ir_list), error


def py_envelope(ir_list):
    out, error, total = [], [], 0
    for p, x in enumerate(ir_list):
        if isinstance(x, IREnvelope):
            if x.envelope.size and not np.abs(x.envelope).max() <= 1:
                append_error(p, ir_list, error, "Envelope amplitude is more than 1", _errors.PlayError)
            total += len(x)
        else:
            out.append(x)
    if total > 131072:
        append_error(1, ir_list, error, "The total length of the envelope is more than 131072 points: the "
                     "kernel's envelopes hold %d samples in all, the envelope memory at most 131072" % total,
                     _errors.PlayError)
    return out, error


def two_levels(ir_list, pick, fn, exclusive=False):
    for p, x in enumerate(ir_list):
        picked = pick(x)
        if picked:
            fn(ir_list, p)
        if isinstance(x, UnfixIR) and not (picked and exclusive):
            for q, y in enumerate(x.ir_sub):
                if pick(y):
                    fn(x.ir_sub, q)


def py_fmsi(ir_list):
    error = []

    def check(lst, p):
        if not lst[p].freq <= 1e10:
            append_error(p, lst, error, "Additional frequencies exceed 10GHz", _errors.PlayError)
    two_levels(ir_list, lambda x: isinstance(x, IRFrame), check)
    return ir_list, error


def py_ply(ir_list):
    error = []

    def check(lst, p):
        x = lst[p]
        if not x.amp <= 32767:
            append_error(p, lst, error, "Play-Wave has a playback amplitude of more than 1", _errors.PlayError)
        if int(x.wait_time - x.overhead) < 2:
            append_error(p, lst, error, "The play-wave length is less than 2", _errors.PlayError)
    two_levels(ir_list, lambda x: isinstance(x, IRPlayImm), check, exclusive=True)
    return ir_list, error


def py_capi(ir_list):
    error = []

    def check(lst, p):
        if round(lst[p].acq_width * 1e9) % 16 != 0:
            append_error(p, lst, error, "capi acq_time is not divisible", _errors.CaptureError)
    two_levels(ir_list, lambda x: isinstance(x, IRCapture), check)
    return ir_list, error


def program_order(ir_list, judge, msg, code):
    error, before = [], None
    steps = []
    for p, x in enumerate(ir_list):
        steps.append((ir_list, p))
        if isinstance(x, UnfixIR):
            steps.extend((x.ir_sub, q) for q in range(len(x.ir_sub)))
    for lst, p in steps:
        x = lst[p]
        if judge(x, before):
            append_error(p, lst, error, msg, _errors.TimingError, code)
        if isinstance(x, IRBase) and not isinstance(x, (IRNop, IRDelay)):
            before = x
    return ir_list, error


def py_drst(ir_list):
    return program_order(ir_list, lambda x, b: isinstance(x, IRFrameRst) and not isinstance(b, (IRWaitTrig, IRWait)),
                         "drst position is wrong", "0x1000")


def py_two_capi(ir_list):
    return program_order(ir_list, lambda x, b: isinstance(x, IRCapture) and isinstance(b, IRCapture),
                         "Two consecutive capture is forbidden", "0x1001")


def py_number(ir_list):
    count = sum(1 for x in ir_list if isinstance(x, IRBase)) + \
        sum(len(x.ir_sub) for x in ir_list if isinstance(x, UnfixIR))
    error = []
    if count > 20480:
        append_error(0, ir_list, error, "The number of instructions exceeds 20480: the program has %d instructions "
                     "(fillers included), the sequencer runs at most 20480" % count, _errors.PlayError)
    return ir_list, error


def py_empty_wtg(ir_list):
    enable = any(isinstance(x, LoadDDRIR) for x in ir_list)
    error = []
    for p, x in enumerate(ir_list):
        if isinstance(x, IRWaitTrig):
            if any(isinstance(y, LoadDDRIR) for y in x.ir_sub):
                enable = True
            else:
                append_error(p, ir_list, error, "There must be a 'play' between two 'wait_for_trig' statements.",
                             _errors.TimingError, "0x2000")
    return ir_list, (error if enable else [])


PY_CHECKERS = [py_overlap, py_envelope, py_fmsi, py_ply, py_drst, py_capi, py_number, py_two_capi, py_empty_wtg]


def run_cpp(ir_list):
    entries = []
    for name in CHECKERS:
        ir_list, found = getattr(_checkers, name)().check_ir(ir_list)
        entries += found
    return ir_list, entries


def run_py(ir_list):
    entries = []
    for fn in PY_CHECKERS:
        ir_list, found = fn(ir_list)
        entries += found
    return ir_list, entries


# ----------------------------------------------------------------------------------- measuring --
def best(fn, arg, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn(arg)
        times.append(time.perf_counter() - t0)
    return min(times)


def main(sizes):
    rng = np.random.default_rng(7)
    print(f"{'row':<18}{'inputs':>8}{'checked':>9}{'C++ ms':>10}{'Python ms':>11}{'ratio':>8}")
    first = {}
    for flavour, ns in (("own", {k: getattr(_ir, k) for k in subclass_namespace()}), ("sub", subclass_namespace())):
        for n in sizes:
            prog = program(n, ns, rng)
            cpp_out, cpp_entries = run_cpp(prog)
            py_out, py_entries = run_py(prog)
            assert cpp_out == py_out and cpp_entries == py_entries, "the two sides disagree"
            t_cpp, t_py = best(run_cpp, prog), best(run_py, prog)
            size = len(prog) + sum(len(x.ir_sub) for x in prog if isinstance(x, UnfixIR))
            first.setdefault(flavour, {})[n] = t_cpp
            print(f"checkers ({flavour}){'':<3}{n:>8}{size:>9}{t_cpp * 1e3:>10.2f}{t_py * 1e3:>11.2f}"
                  f"{t_py / t_cpp:>8.2f}", flush=True)
    lo, hi = min(sizes), max(sizes)
    for flavour, times in first.items():
        print(f"checkers ({flavour}): t({hi})/t({lo}) = {times[hi] / times[lo]:.1f} (linear: {hi / lo:.0f})")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [1000, 4000, 16000])
