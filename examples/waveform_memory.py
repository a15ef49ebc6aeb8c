"""Waveform memory: play your own sample arrays, and check that the simulated output is exactly them.

Waveforms handed to the kernel as a dict of name -> samples (8e9 samples per second, values -1 to 1) are
declared with `ov.init_arbwave` and played with `ov.play_arb`. `stagerun` then returns their names in the
order of their waveform-memory layout, and each `plyiddr` line gives its waveform's address and length.

Run:  python examples/waveform_memory.py
"""
from __future__ import annotations  # kernel annotations such as ov.ArbWave are read by the compiler, never run

import numpy as np
from support.experiment_report import compile_and_show, save_plot, simulate_shots

from velmora.orvix.kernel import SimulationKernel, kernel

n = np.arange(512)  # 512 samples: 64 ns
WAVES = {
    "chirp": 0.8 * np.sin(2 * np.pi * (0.01 + 0.0001 * n) * n) * np.hanning(512),
    "flat_top": np.concatenate([np.linspace(0, 0.6, 128), np.full(512, 0.6), np.linspace(0.6, 0, 128)]),  # 96 ns
}
GAP = 100e-9  # seconds between the two waveforms


@kernel
def arbitrary(waves: ov.Var, gap: ov.Var):  # noqa: F821 - the kernel language's names
    chirp: ov.ArbWave = ov.init_arbwave(waves, "chirp")  # noqa: F821
    flat_top: ov.ArbWave = ov.init_arbwave(waves, "flat_top")  # noqa: F821
    ov.wait_for_trigger()  # noqa: F821
    ov.play_arb(chirp)  # noqa: F821
    ov.wait(gap)  # noqa: F821
    ov.play_arb(flat_top)  # noqa: F821


k = SimulationKernel(arbitrary, (WAVES, GAP), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
compile_and_show(k)
samples, _starts = simulate_shots(k, 16000, 1)
second = 512 + round(GAP * 8e9)
print("chirp samples match:", np.allclose(samples[0:512], WAVES["chirp"], atol=1e-6))
print(f"flat_top samples match (from sample {second}):",
      np.allclose(samples[second:second + 768], WAVES["flat_top"], atol=1e-6))
save_plot(samples[0:2000], "waveform_memory", "simulated output: two waveforms from waveform memory")
