"""The kernel function library against plain Python versions of the same functions, called as kernel source calls
them.

Run:  python bench/bench_functions.py [calls]

Rows (best of five runs, in microseconds per call; ratio = plain Python / library):
- mix:       the calls of a shot as a kernel writes them, each through its registry entry, in turn:
             wait_for_trigger, play_wave on a Gaussian envelope, inc_phase, wait, capture, set_judge, init_frame
             with its frame number, loop. Most of the time is the IR constructors', the same on both sides.
- gaussian:  evlp_gaussian without the waveform package for widths of 20 ns to 2 us (161 to 16001 samples).
Both sides are first checked to build the same instructions.
"""
import math
import numbers
import sys

import numpy as np

from velmora.orvix import _functions as ov
from velmora.orvix._ir import (IRCapture, IREnvelope, IRFrame, IRFrameAdd, IRPlayImm, IRPlaycImm, IRProt, IRPth,
                               IRWait, IRWaitTrig)

from bench_support import best


# ---- the plain Python versions ------------------------------------------------------------------------------------
def _int(value, name):
    if type(value) is int:
        return value
    if isinstance(value, numbers.Number):
        return int(value)
    raise TypeError("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)" % (
        name, "int", type(value).__name__))


def py_wait_for_trigger():
    return IRWaitTrig()


def py_play_wave(envelope, amp=1, freq=0, phase=0):
    for value in (amp, freq, phase):
        if not isinstance(value, numbers.Number):
            raise TypeError("not a number")
    cls = IRPlaycImm if envelope.envelope_type == "complex" else IRPlayImm
    return cls(0, envelope, amp, 0, freq, phase)


def py_inc_phase(phase):
    return IRFrameAdd([0], 0, float(phase))


def py_wait(width):
    return IRWait(width)


def py_capture(acq_width, delay_width, play_width, freq_list=None):
    acq_width, delay_width, play_width = float(acq_width), float(delay_width), float(play_width)
    if freq_list is None:
        freq_list = [0, 1, 2, 3, 4, 5, 6, 7]
    return IRCapture(freq_list, acq_width, delay_width, play_width, True, True, True, False)


def py_set_judge(rotation, threshold, freq_list=None):
    rotation, threshold = complex(rotation), _int(threshold, "threshold")
    if freq_list is None:
        freq_list = [0, 1, 2, 3, 4, 5, 6, 7]
    return IRProt(freq_list, rotation), IRPth(freq_list, threshold)


def py_init_frame(freq, phase, *, idx=None):
    if idx is not None:
        idx = _int(idx, "idx")
    return IRFrame(float(freq), float(phase), idx)


def py_loop(count):
    return _int(count, "count")


def py_evlp_gaussian(width, srate=8e9, amp=1):
    width = float(width)
    t = np.linspace(-width / 2, width / 2, round(width * srate + 1))
    return IREnvelope(np.exp(-(t / (width / (4 * math.sqrt(math.log(2))))) ** 2))


class PyKernelFunction:
    """The registry entry in plain Python: kernel source calls every function through its entry."""

    def __init__(self, func):
        self._func = func

    def __call__(self, *args, **kwargs):
        return self._func(*args, **kwargs)


# ---- the runs -----------------------------------------------------------------------------------------------------
def shot_calls(lib, env, k):
    """The calls of shot k, as (function, args, kwargs)."""
    return [(lib["wait_for_trigger"], (), {}), (lib["play_wave"], (env, 0.5, 1e8, 0.1 * (k % 7)), {}),
            (lib["inc_phase"], (0.25,), {}), (lib["wait"], ((20 + 4 * (k % 7)) * 4e-9,), {}),
            (lib["capture"], (1.024e-6, 0, 1.024e-6), {}), (lib["set_judge"], (1 + 0.5j, k % 5), {}),
            (lib["init_frame"], (1e8 + k, 0), {"idx": k % 17}), (lib["loop"], (k % 9 + 1,), {})]


def same(a, b):
    if isinstance(a, tuple):
        return all(same(x, y) for x, y in zip(a, b)) and len(a) == len(b)
    if not hasattr(a, "__dict__"):
        return a == b
    da = {k: v for k, v in vars(a).items() if k != "tag"}
    db = {k: v for k, v in vars(b).items() if k != "tag"}
    return type(a) is type(b) and str(da) == str(db)


def main(argv):
    calls = int(argv[1]) if len(argv) > 1 else 40000
    env = ov.evlp_gaussian(2e-8)
    names = ["wait_for_trigger", "play_wave", "inc_phase", "wait", "capture", "set_judge", "init_frame", "loop"]
    library = {n: getattr(ov, n) for n in names}
    plain = {n: PyKernelFunction(globals()["py_" + n]) for n in names}
    shots = calls // len(names)
    lib_calls = [c for k in range(shots) for c in shot_calls(library, env, k)]
    py_calls = [c for k in range(shots) for c in shot_calls(plain, env, k)]
    for (f, a, kw), (g, b, kw2) in zip(lib_calls[:80], py_calls[:80]):
        assert same(f(*a, **kw), g(*b, **kw2))

    def run(items):
        return lambda: [f(*a, **kw) for f, a, kw in items]
    t_lib, t_py = best(run(lib_calls)), best(run(py_calls))
    n = len(lib_calls)
    print(f"{'row':<12}{'library us':>12}{'plain us':>12}{'ratio':>8}")
    print(f"{'mix':<12}{t_lib / n * 1e6:>12.3f}{t_py / n * 1e6:>12.3f}{t_py / t_lib:>8.2f}")
    for width in (2e-8, 2e-7, 2e-6):
        np.testing.assert_allclose(ov.evlp_gaussian(width).envelope, py_evlp_gaussian(width).envelope, rtol=1e-13)
        reps = 2000
        t_lib = best(lambda: [ov.evlp_gaussian(width) for _ in range(reps)])
        t_py = best(lambda: [py_evlp_gaussian(width) for _ in range(reps)])
        label = f"gauss {round(width * 8e9 + 1)}"
        print(f"{label:<12}{t_lib / reps * 1e6:>12.3f}{t_py / reps * 1e6:>12.3f}{t_py / t_lib:>8.2f}")


if __name__ == "__main__":
    main(sys.argv)
