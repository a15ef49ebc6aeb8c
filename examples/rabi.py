"""Rabi oscillation: the same Gaussian drive pulse at a sweep of amplitudes, then a capture; one shot per
amplitude, each started by a trigger.

The sweep is a compile-time loop: the compiler unrolls it, so the program holds one play per amplitude with
the amplitude written into it (its amplitude word is round(amp * 32767)): that is the check here. The pulse is
played from envelope memory, which the timing simulator models as silence of its duration (it gives the
samples of waveform-memory plays only, see ramsey.py and t1.py).

Run:  python examples/rabi.py
"""
from __future__ import annotations  # kernel annotations such as ov.Var are read by the compiler, never run

import numpy as np
from support.experiment_report import compile_and_show, program_lines, save_plot

from velmora.orvix._ir import IREnvelope
from velmora.orvix.kernel import SimulationKernel, kernel

AMPLITUDES = [0.1, 0.25, 0.5, 0.75, 1.0]  # fractions of full scale, 0 to 1
PERIOD = 16000  # samples between triggers (2 us)


@kernel
def rabi(amplitudes: ov.Var):  # noqa: F821 - the kernel language's names
    drive: ov.Envelope = ov.evlp_gaussian(40e-9)  # noqa: F821 - 40 ns, 321 samples
    amp: ov.Var = 0  # noqa: F821 - the loop variable is declared first
    for amp in amplitudes:  # unrolled by the compiler, one shot per amplitude
        ov.wait_for_trigger()  # noqa: F821
        ov.play_wave(drive, amp, 0, 0)  # noqa: F821 - amplitude, frequency (Hz), phase (rad)
        ov.capture(1.024e-6, 0, 1.024e-6)  # noqa: F821 - acquire 1.024 us on all eight channels


k = SimulationKernel(rabi, (AMPLITUDES,), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
_data, text = compile_and_show(k)  # the data table (empty here: the envelopes are below) and the program
words = [int(line.split()[4]) for line in program_lines(text) if line.startswith("plyi ")]
print(f"amplitude word of each drive pulse: {words} (expected {[round(a * 32767) for a in AMPLITUDES]})")
# Envelope memory: each envelope definition gives its image (16-bit samples) and the addresses its plays read.
for item in k.instruction_list:
    if isinstance(item, IREnvelope):
        print(f"envelope memory image: {len(bytes(item))} bytes, sample addresses {item.envelope_slice}")

samples = k.simulator.play_with_trig(PERIOD, len(AMPLITUDES))[0:PERIOD * len(AMPLITUDES)]
print(f"simulated samples: {len(samples)}, non-zero: {np.count_nonzero(samples)} "
      "(plays from envelope memory are simulated as silence)")
save_plot(samples, "rabi", "simulated output of the Rabi sweep (envelope plays are silent here)")
