"""A first look at velmora: a kernel written as a Python function, compiled to program text and machine words,
and simulated to see the samples the output would play.

Run:  python examples/quickstart.py
"""
from __future__ import annotations  # kernel annotations such as ov.Reg are read by the compiler, never run

import numpy as np

from velmora.compiler.assembler import Abi
from velmora.orvix._stagerun import stagerun
from velmora.orvix.kernel import kernel

# Two waveforms in waveform memory, 256 samples each at 8 GS/s (32 ns).
t = np.linspace(-3, 3, 256)
WAVES = {"pulse": np.exp(-t ** 2), "flip": 0.5 * np.exp(-t ** 2)}


@kernel
def readout(waves: ov.Var, repeats: ov.Var = 3):  # noqa: F821 - the kernel language's names
    pulse: ov.ArbWave = ov.init_arbwave(waves, "pulse")  # noqa: F821
    flip: ov.ArbWave = ov.init_arbwave(waves, "flip")  # noqa: F821
    result: ov.Reg = 0  # noqa: F821
    ov.wait_for_trigger()  # noqa: F821
    ov.play_arb(pulse)  # noqa: F821
    result = ov.capture(1.024e-6, 0, 1.024e-6)  # capture and judge; the judgement lands in the register
    if result == 1:  # decided by the sequencer at run time (docs/kernel-language.md: which arm runs)
        ov.play_arb(flip)  # noqa: F821
    else:
        ov.wait(32e-9)  # noqa: F821 - silence as long as the flip
    for result in ov.loop(repeats):  # a hardware loop, run by the sequencer
        ov.play_arb(pulse)  # noqa: F821
        ov.wait(64e-9)  # noqa: F821


# 1. Compile: calling the decorated function walks its source into IR instructions.
instructions = readout(WAVES)
k = instructions[0].kernel  # every instruction knows the kernel that made it
print(f"kernel {k.name}: {len(instructions)} IR instructions")

# 2. The passes (ordering, checks, optimisation, translation) give the program text ...
_data, text = stagerun(k)
lines = [line.split("#")[0].rstrip() for line in text.split("\n")]
print("\nprogram text (no-operation lines left out):")
for line in lines:
    if line.strip() and not line.startswith("nop"):
        print("  " + line)
print("  (no wtg line: the trigger wait is the mode operand 1 of the first plyiddr; wnt after each plyiddr waits for\n"
      "   the waveform memory; 0xae000001 is the branch constant 1; jali $0 jumps back to the head and stop closes\n"
      "   the text: docs/kernel-language.md, \"Reading the program text\")")
# ... and the assembler turns it into the sequencer's 64-bit machine words.
words = Abi.compile(text)
print(f"\nmachine words: {len(words) // 8}")

# 3. Simulate the output: one trigger; read the first 12,000 samples (1.5 us). The simulator has no model of the
#    judgement: it walks both arms of the branch, one after the other, so its timeline holds the flip (if arm)
#    and then the else arm's 32 ns of silence; on the instrument only one arm runs.
samples = k.simulator.play_with_trig(100000, 1)[0:12000]
active = np.flatnonzero(samples)
starts = [int(i) for i in active if i == 0 or samples[i - 1] == 0]
print(f"\nsimulated samples: {len(samples)}, {len(active)} non-zero, peak {samples.max():.3f}")
print(f"  plays start at samples {starts} (8 samples per ns)")
print("  both arms of the branch are in this timeline (the simulator does not judge): the flip of the if arm at "
      f"{starts[1]}, then the else arm's 32 ns of silence; the loop's pulses follow from {starts[2]}")

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("\nno plot: install matplotlib (pip install matplotlib) to save the samples as quickstart.png")
else:
    fig, ax = plt.subplots(figsize=(8, 3))
    ax.plot(np.arange(len(samples)) / 8.0, samples)
    ax.set_xlabel("time (ns)")
    ax.set_ylabel("amplitude")
    ax.set_title("simulated output of the readout kernel")
    fig.tight_layout()
    fig.savefig("quickstart.png")
    print("\nplot saved: quickstart.png")
