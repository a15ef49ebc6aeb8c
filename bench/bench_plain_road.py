"""Kernel -> words against the plain-Python road: the same work written directly in Python.

Run:  python bench/bench_plain_road.py [shots]      (default 10,000)

The kernel: 10,000 shots as a compile-time `for` loop after one trigger wait, each shot an envelope play, a 20 ns
wait, a 1.024 us capture and a 1 us wait (the plain-Python rules of bench_stagerun.py take envelope plays, not
waveform-memory plays). The program-size checker is left out on both sides: the program exceeds the instrument's
memory.
- velmora:       Kernel.form_kernel, stagerun with the kernel's own passes, Abi.compile;
- plain Python:  the plain-Python walk of bench_kernel.py, then stagerun with the plain-Python rules of
                 bench_stagerun.py, the same checkers, the plain-Python optimisers and translator of py_translate.py,
                 and the same Abi.compile (a small share of either road).
Both roads are first checked to give the same words. Rows: best of five runs each (ms), taken in turns with the
collector on and a collection before each run, and the ratio plain / velmora.
"""
import gc
import sys
import time

import numpy as np  # noqa: F401 - kernel source reads np

import bench_kernel
import bench_stagerun
from velmora.compiler.assembler import Abi
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun

KERNEL = """
def shots(n: ov.Var):
    e: ov.Envelope = ov.ins_envelope(np.ones(64))
    i: ov.Var = 0
    ov.wait_for_trigger()
    for i in n:
        ov.play_wave(e, 0.5)
        ov.wait(2e-8)
        ov.capture(1.024e-6, 0, 1.024e-6)
        ov.wait(1e-6)
""".lstrip("\n")


def without_size_check(checkers):
    return [c for c in checkers if c.__name__ != "IRNumberChecker"]


def velmora_road(n):
    k = kmod.Kernel.form_kernel(KERNEL, (n,))
    k.pass_params["checkers"] = without_size_check(k.pass_params["checkers"])
    _data, text = stagerun(k)
    return Abi.compile(text)


def plain_road(n):
    walk = bench_kernel.PlainWalk(KERNEL, (n,))
    walk.parse()
    k = kmod.Kernel()  # the pass runner's host: the plain walk's instructions and settings, the kernel's error report
    k.instruction_list, k.compile_params = walk.instruction_list, walk.compile_params
    k.pass_params = dict(bench_stagerun.STAGES, rules=[bench_stagerun.PyRules],
                            checkers=without_size_check(bench_stagerun.STAGES["checkers"]),
                            optimizers=[bench_stagerun.PyOptimizers], translate=bench_stagerun.PyTranslator)
    _data, text = stagerun(k)
    return Abi.compile(text)


def main():
    shots = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    n = list(range(shots))
    words = velmora_road(n)
    assert plain_road(n) == words, "the two roads give different words"
    best = {"velmora": float("inf"), "plain Python": float("inf")}
    for _ in range(5):
        for name, road in (("velmora", velmora_road), ("plain Python", plain_road)):
            gc.collect()
            t0 = time.perf_counter()
            road(n)
            best[name] = min(best[name], time.perf_counter() - t0)
    print(f"kernel -> words, {shots} shots as a compile-time loop, {len(words) // 8} words (best of 5, ms)")
    for name, t in best.items():
        print(f"  {name:<13} {t * 1e3:9.1f}")
    print(f"  plain / velmora {best['plain Python'] / best['velmora']:.2f}x (target 8x)")


if __name__ == "__main__":
    main()
