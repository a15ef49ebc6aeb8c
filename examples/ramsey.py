"""Ramsey fringes: two pi/2 pulses separated by a swept free-evolution delay, then a readout tone and a
capture; one shot per delay, each started by a trigger.

The pulses are played from waveform memory, so the timing simulator gives their samples: the gap between
the two pi/2 pulses of each shot grows with the delay.

Run:  python examples/ramsey.py
"""
from __future__ import annotations  # kernel annotations such as ov.Var are read by the compiler, never run

import numpy as np
from support.experiment_report import compile_and_show, save_plot, simulate_shots

from velmora.orvix.kernel import SimulationKernel, kernel

t = np.linspace(-3, 3, 256)  # 256 samples at 8 GS/s: 32 ns, one waveform-memory block
WAVES = {"x90": 0.5 * np.exp(-t ** 2), "readout": np.full(2048, 0.2)}  # readout tone: 256 ns
DELAYS = [40e-9, 100e-9, 200e-9]  # seconds
PERIOD = 16000  # samples between triggers (2 us)


@kernel
def ramsey(waves: ov.Var, delays: ov.Var):  # noqa: F821 - the kernel language's names
    x90: ov.ArbWave = ov.init_arbwave(waves, "x90")  # noqa: F821
    readout: ov.ArbWave = ov.init_arbwave(waves, "readout")  # noqa: F821
    delay: ov.Var = 0  # noqa: F821 - the loop variable is declared first
    for delay in delays:  # unrolled by the compiler, one shot per delay
        ov.wait_for_trigger()  # noqa: F821
        ov.play_arb(x90)  # noqa: F821
        ov.wait(delay)  # noqa: F821 - free evolution, in seconds
        ov.play_arb(x90)  # noqa: F821
        ov.play_arb(readout)  # noqa: F821
        ov.capture(1.024e-6, 0, 1.024e-6)  # noqa: F821


k = SimulationKernel(ramsey, (WAVES, DELAYS), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
compile_and_show(k)
samples, starts = simulate_shots(k, PERIOD, len(DELAYS))
for shot, delay in enumerate(DELAYS):
    first, second = starts[shot][:2]
    print(f"shot {shot}: second pi/2 pulse {(second - first) / 8:.0f} ns after the first "
          f"(32 ns pulse + {delay * 1e9:.0f} ns delay)")
save_plot(samples, "ramsey", "simulated output of the Ramsey sequence")
