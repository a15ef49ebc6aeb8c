"""Active reset: measure the qubit, judge the measurement into a register, and play a pi pulse only when the
qubit was found excited; then measure again.

`state = ov.capture(...)` captures, and the judgement of the capture lands in the register `state`;
`if state == 1:` is decided by the sequencer at run time from that register. The simulator has no model of
the judgement: it walks both arms of the branch, one after the other.

Run:  python examples/active_reset.py
"""
from __future__ import annotations  # kernel annotations such as ov.Reg are read by the compiler, never run

import numpy as np
from support.experiment_report import compile_and_show, save_plot, simulate_shots

from velmora.orvix.kernel import SimulationKernel, kernel

t = np.linspace(-3, 3, 256)  # 256 samples at 8 GS/s: 32 ns, one waveform-memory block
WAVES = {"x180": np.exp(-t ** 2), "readout": np.full(2048, 0.2)}  # readout tone: 256 ns


@kernel
def active_reset(waves: ov.Var):  # noqa: F821 - the kernel language's names
    x180: ov.ArbWave = ov.init_arbwave(waves, "x180")  # noqa: F821
    readout: ov.ArbWave = ov.init_arbwave(waves, "readout")  # noqa: F821
    state: ov.Reg = 0  # noqa: F821 - a sequencer register (the kernel's first: %A0)
    ov.set_judge(1, 0)  # noqa: F821 - IQ rotation 1 + 0j, threshold 0, on all eight channels
    ov.wait_for_trigger()  # noqa: F821
    ov.play_arb(readout)  # noqa: F821
    state = ov.capture(1.024e-6, 0, 1.024e-6)  # capture; the judgement lands in the register
    if state == 1:  # excited: flip it back (which arm runs: docs/kernel-language.md, "Branch on a register")
        ov.play_arb(x180)  # noqa: F821
    else:
        ov.wait(32e-9)  # noqa: F821 - as long as the pulse, so both arms take the same time
    ov.play_arb(readout)  # noqa: F821 - measure again
    ov.capture(1.024e-6, 0, 1.024e-6)  # noqa: F821


k = SimulationKernel(active_reset, (WAVES,), {})  # the kernel object
k.parse()  # compile: k.instruction_list holds the IR, k.simulator the timing model
compile_and_show(k)
samples, _starts = simulate_shots(k, 40000, 1)
print("the conditional pi pulse is the run of peak 1.000 between the two readout tones")
save_plot(samples, "active_reset", "simulated output of active reset (both arms walked)")
