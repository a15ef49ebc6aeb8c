"""Averaging: every point of a T1 sweep repeated 10,000 times by nested hardware loops of the sequencer.

`for rnd in ov.loop(ROUNDS):` and `for shot in ov.loop(SHOTS):` are run by the sequencer, so the program stays
short however many shots it takes: the outer loop counts on loop register 0 (`lopi`), the inner ones on loop
register 1 (`lopid`). `for delay in delays:` between them is unrolled by the compiler, one inner loop per
delay, so the points of the sweep are interleaved: each round measures every delay SHOTS times, and
ROUNDS x SHOTS shots are averaged per delay.

Run:  python examples/averaging.py
"""
from __future__ import annotations  # kernel annotations such as ov.Reg are read by the compiler, never run

from collections import Counter

import numpy as np
from support.experiment_report import compile_and_show, program_lines, save_plot, simulate_shots

from velmora.orvix.kernel import SimulationKernel, kernel

t = np.linspace(-3, 3, 256)  # 256 samples at 8 GS/s: 32 ns, one waveform-memory block
WAVES = {"x180": np.exp(-t ** 2), "readout": np.full(2048, 0.2)}  # readout tone: 256 ns
DELAYS = [100e-9, 1e-6]  # seconds
ROUNDS = 100  # rounds over the whole sweep
SHOTS = 100  # shots per delay in each round: ROUNDS * SHOTS = 10,000 shots averaged per delay
PERIOD = 40000  # samples between triggers (5 us)


@kernel
def averaged_t1(waves: ov.Var, delays: ov.Var, rounds: ov.Var, shots: ov.Var):  # noqa: F821 - kernel names
    x180: ov.ArbWave = ov.init_arbwave(waves, "x180")  # noqa: F821
    readout: ov.ArbWave = ov.init_arbwave(waves, "readout")  # noqa: F821
    rnd: ov.Reg = 0  # noqa: F821 - a hardware loop's target is a declared register
    shot: ov.Reg = 0  # noqa: F821
    delay: ov.Var = 0  # noqa: F821 - a compile-time loop's target is a declared variable
    for rnd in ov.loop(rounds):  # run by the sequencer, rounds times (loop register 0)
        for delay in delays:  # unrolled by the compiler
            for shot in ov.loop(shots):  # run by the sequencer, shots times (loop register 1)
                ov.wait_for_trigger()  # noqa: F821
                ov.play_arb(x180)  # noqa: F821
                ov.wait(delay)  # noqa: F821
                ov.play_arb(readout)  # noqa: F821
                ov.capture(1.024e-6, 0, 1.024e-6)  # noqa: F821


k = SimulationKernel(averaged_t1, (WAVES, DELAYS, ROUNDS, SHOTS), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
_names, text = compile_and_show(k)
# A hardware loop's body is laid out twice (its first pass, then the pass the loop instruction repeats),
# so each inner loop instruction stands once per delay in each copy of the outer body.
loops = Counter(" ".join(line.split()[:2]) for line in program_lines(text) if line.startswith("lopi"))
print("loop instructions: " + ", ".join(f"{loop} x{n}" for loop, n in sorted(loops.items())))
print(f"shots averaged per delay: {ROUNDS} rounds x {SHOTS} shots = {ROUNDS * SHOTS}")

# The simulated output is a lazy view: with one trigger per shot, read only the first three shots.
samples, _starts = simulate_shots(k, PERIOD, 3, triggers=ROUNDS * len(DELAYS) * SHOTS)
save_plot(samples, "averaging", "simulated output: the first three shots")
