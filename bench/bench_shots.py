"""Kernel -> words for 10,000 shots, as a compile-time loop and as a hardware loop, against another build.

Run:  python bench/bench_shots.py [--against PYTHON] [--rounds N]

The shot: a waveform-memory play, a 20 ns wait, a 1.024 us capture, a 1 us wait, after one trigger wait.
- compile-time loop:  `for i in n:` over a list of 10,000 shots (about 100k machine words; the program-size
                      checker is left out, as in bench_road.py: the program exceeds the instrument's memory);
- hardware loop:      the same shots as `for r in ov.loop(10000):` (a short kernel: fixed costs of a call).
Rows (best of the rounds, ms): the walk (Kernel.form_kernel), stagerun, Abi.compile, and the whole road.
With --against, a second process runs the same rows on another build of velmora (the interpreter of its virtual
environment), the two taking turns round by round, and the ratio other / this is printed beside each row.
"""
import gc
import json
import os
import subprocess
import sys
import time

FOR_LOOP = """
def shots(waves: ov.Var, n: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    i: ov.Var = 0
    ov.wait_for_trigger()
    for i in n:
        ov.play_arb(w)
        ov.wait(2e-8)
        ov.capture(1.024e-6, 0, 1.024e-6)
        ov.wait(1e-6)
"""

HARDWARE_LOOP = """
def shots(waves: ov.Var, n: ov.Var):
    w: ov.ArbWave = ov.init_arbwave(waves, 'a')
    r: ov.Reg = 0
    ov.wait_for_trigger()
    for r in ov.loop(n):
        ov.play_arb(w)
        ov.wait(2e-8)
        ov.capture(1.024e-6, 0, 1.024e-6)
        ov.wait(1e-6)
"""

SHOTS = 10000
# kernel name -> (source, shots argument, timed runs per round)
KERNELS = {"compile-time loop": (FOR_LOOP, lambda: list(range(SHOTS)), 2),
           "hardware loop": (HARDWARE_LOOP, lambda: SHOTS, 200)}
STEPS = ("walk", "stagerun", "assemble", "road")


def road_once(src, n):
    """The steps' times (s) of one kernel -> words, and the count of words."""
    import numpy as np
    from velmora.compiler.assembler import Abi
    from velmora.orvix import kernel as kmod
    from velmora.orvix._stagerun import stagerun
    waves = {"a": np.linspace(-0.5, 0.5, 64)}
    t0 = time.perf_counter()
    k = kmod.Kernel.form_kernel(src.lstrip("\n"), (waves, n))
    t1 = time.perf_counter()
    k.pass_params["checkers"] = [c for c in k.pass_params["checkers"] if c.__name__ != "IRNumberChecker"]
    t2 = time.perf_counter()
    _data, text = stagerun(k)
    t3 = time.perf_counter()
    words = Abi.compile(text)
    t4 = time.perf_counter()
    return {"walk": t1 - t0, "stagerun": t3 - t2, "assemble": t4 - t3, "road": (t1 - t0) + (t4 - t2)}, len(words) // 8


def one_round(name):
    """Best step times of one round of a kernel's timed runs (after one untimed run)."""
    src, shots, runs = KERNELS[name]
    n = shots()
    road_once(src, n)
    best = {}
    for _ in range(runs):
        gc.collect()
        t, words = road_once(src, n)
        for step in STEPS:
            best[step] = min(best.get(step, t[step]), t[step])
    best["words"] = words
    return best


def worker():
    """Answers a round per kernel name read from standard input, as one line of JSON."""
    for line in sys.stdin:
        print(json.dumps(one_round(line.strip())), flush=True)


class Worker:
    def __init__(self, python):
        self.proc = subprocess.Popen([python, os.path.abspath(__file__), "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, cwd=os.path.dirname(os.path.abspath(__file__)))

    def round(self, name):
        self.proc.stdin.write(name + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main(args):
    against = args[args.index("--against") + 1] if "--against" in args else None
    rounds = int(args[args.index("--rounds") + 1]) if "--rounds" in args else 5
    builds = {"this": Worker(sys.executable)}
    if against:
        builds["other"] = Worker(against)
    best = {(b, k): {} for b in builds for k in KERNELS}
    try:
        for _ in range(rounds):
            for k in KERNELS:
                for b, w in builds.items():
                    got = w.round(k)
                    mine = best[(b, k)]
                    for step, v in got.items():
                        mine[step] = v if step == "words" else min(mine.get(step, v), v)
    finally:
        for w in builds.values():
            w.close()
    print(f"kernel -> words, {SHOTS} shots, best of {rounds} rounds (ms); load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores")
    for k in KERNELS:
        this = best[("this", k)]
        print(f"{k} ({this['words']} words):")
        head = f"  {'step':<10}{'this':>10}"
        if against:
            head += f"{'other':>10}{'other/this':>12}"
        print(head)
        for step in STEPS:
            row = f"  {step:<10}{this[step] * 1e3:>10.3f}"
            if against:
                other = best[("other", k)][step]
                row += f"{other * 1e3:>10.3f}{other / this[step]:>11.2f}x"
            print(row)
        if against and best[("other", k)]["words"] != this["words"]:
            print(f"  (the other build makes {best[('other', k)]['words']} words)")
    if against:
        print(f"other build: {against}")


if __name__ == "__main__":
    if "--worker" in sys.argv:
        worker()
    else:
        main(sys.argv[1:])
