"""Instructions of one stagerun of the bench_shots kernels, counted by callgrind, for two builds side by side.

Run:  python bench/count_stagerun.py --against PYTHON [--shots N] [--kernel for|hardware] [--first] [--top K]

Timings on a loaded machine move by 5-10% from run to run; an instruction count does not. Each build's interpreter
runs the bench_shots kernel's walk untimed, then one stagerun under valgrind's callgrind, counting only inside
that call (the stagerun is called through `operator.call`, and the count is switched on inside that function
alone, which the passes never call). With --first the pass modules are not loaded before (a process's first compile), else one
stagerun of another kernel runs first. Prints each build's count, other / this, and the K functions whose counts
differ most (functions of stripped modules are summed per module). Needs valgrind on PATH.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

WORKER = r"""
import sys
sys.path.insert(0, {bench!r})
import operator
import numpy as np
import bench_shots as b
from velmora.orvix import kernel as kmod
from velmora.orvix._stagerun import stagerun
shots, kind, first = {shots}, {kind!r}, {first}
src = b.FOR_LOOP if kind == "for" else b.HARDWARE_LOOP
n = list(range(shots)) if kind == "for" else shots
waves = {{"a": np.linspace(-0.5, 0.5, 64)}}
def formed():
    k = kmod.Kernel.form_kernel(src.lstrip("\n"), (waves, n))
    k.pass_params["checkers"] = [c for c in k.pass_params["checkers"] if c.__name__ != "IRNumberChecker"]
    return k
if not first:
    stagerun(formed())
k = formed()
operator.call(stagerun, k)
"""


def counts(python, shots, kind, first, out):
    """Callgrind's count per function (file:function [object]) of one stagerun under `python`."""
    code = WORKER.format(bench=os.path.dirname(os.path.abspath(__file__)), shots=shots, kind=kind, first=first)
    subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=_operator_call", f"--callgrind-out-file={out}",
                    python, "-c", code], check=True, capture_output=True)
    text = subprocess.run(["callgrind_annotate", "--threshold=100", out], check=True, capture_output=True,
                          text=True).stdout
    per = collections.Counter()
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(\S.*)$", line)
        if not m or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r"\S*/site-packages/", "", m.group(2))
        name = re.sub(r"^\S*/(Objects|Python|Modules|Include|Parser)/", r"\1/", name)
        if name.startswith("???:0x"):  # a stripped module: summed per module
            name = "???" + name[name.index(" "):]
        per[name] += int(m.group(1).replace(",", ""))
    return per


def main(args):
    opt = lambda name, default: args[args.index(name) + 1] if name in args else default
    against = opt("--against", None)
    if not against:
        sys.exit(__doc__)
    shots, kind, top = int(opt("--shots", "10000")), opt("--kernel", "for"), int(opt("--top", "15"))
    first = "--first" in args
    with tempfile.TemporaryDirectory() as tmp:
        this = counts(sys.executable, shots, kind, first, os.path.join(tmp, "this.out"))
        other = counts(against, shots, kind, first, os.path.join(tmp, "other.out"))
    t, o = sum(this.values()), sum(other.values())
    print(f"stagerun of the {kind} kernel, {shots} shots{' (first in the process)' if first else ''}: "
          f"instructions this {t:,}  other {o:,}  other/this {o / t:.3f}")
    rows = sorted(set(this) | set(other), key=lambda k: -abs(this[k] - other[k]))[:top]
    print(f"  {'this - other':>14}{'this':>14}{'other':>14}  function")
    for k in rows:
        print(f"  {this[k] - other[k]:>+14,}{this[k]:>14,}{other[k]:>14,}  {k[:110]}")
    print(f"other build: {against}")


if __name__ == "__main__":
    main(sys.argv[1:])
