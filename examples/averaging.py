"""Averaging: every point of a T1 sweep repeated 10,000 times by a hardware loop of the sequencer.

`for shot in ov.loop(SHOTS):` is run by the sequencer (its loop instruction `lopi` repeats the body), so the
program stays short however many shots it takes; `for delay in delays:` around it is unrolled by the compiler,
one hardware loop per delay.

Run:  python examples/averaging.py
"""
from __future__ import annotations  # kernel annotations such as ov.Reg are read by the compiler, never run

import numpy as np
from experiment_report import compile_and_show, program_lines, save_plot, simulate_shots

from velmora.orvix.kernel import SimulationKernel, kernel

t = np.linspace(-3, 3, 256)  # 256 samples at 8 GS/s: 32 ns, one waveform-memory block
WAVES = {"x180": np.exp(-t ** 2), "readout": np.full(2048, 0.2)}  # readout tone: 256 ns
DELAYS = [100e-9, 1e-6]  # seconds
SHOTS = 10000  # shots averaged per delay
PERIOD = 40000  # samples between triggers (5 us)


@kernel
def averaged_t1(waves: ov.Var, delays: ov.Var, shots: ov.Var):  # noqa: F821 - the kernel language's names
    x180: ov.ArbWave = ov.init_arbwave(waves, "x180")  # noqa: F821
    readout: ov.ArbWave = ov.init_arbwave(waves, "readout")  # noqa: F821
    shot: ov.Reg = 0  # noqa: F821 - a hardware loop's target is a declared register
    delay: ov.Var = 0  # noqa: F821 - a compile-time loop's target is a declared variable
    for delay in delays:  # unrolled by the compiler
        for shot in ov.loop(shots):  # run by the sequencer, shots times
            ov.wait_for_trigger()  # noqa: F821
            ov.play_arb(x180)  # noqa: F821
            ov.wait(delay)  # noqa: F821
            ov.play_arb(readout)  # noqa: F821
            ov.capture(1.024e-6, 0, 1.024e-6)  # noqa: F821


k = SimulationKernel(averaged_t1, (WAVES, DELAYS, SHOTS), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
_names, text = compile_and_show(k)
loops = [line for line in program_lines(text) if line.startswith("lopi")]
print(f"hardware loops: {len(loops)}, each repeating its body {SHOTS - 1} more times after its first pass")

# The simulated output is a lazy view: with one trigger per shot, read only the first three shots.
samples, _starts = simulate_shots(k, PERIOD, 3, triggers=len(DELAYS) * SHOTS)
save_plot(samples, "averaging", "simulated output: the first three shots")
