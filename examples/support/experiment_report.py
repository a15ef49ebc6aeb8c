"""What the example scripts print and plot: the program text without its no-operation filler, the machine
word count, where the simulated output is not silent, and (with matplotlib installed) a plot of the samples.

The examples import it as `support.experiment_report`: running one as `python examples/<name>.py` puts examples/ on
the import path.
"""
from __future__ import annotations

import numpy as np

from velmora.compiler.assembler import Abi
from velmora.orvix._stagerun import stagerun

SAMPLES_PER_NS = 8  # the outputs play 8e9 samples per second


def program_lines(text: str) -> list[str]:
    """The lines of a program text without the no-operation filler and the index comments."""
    lines = (line.split("#")[0].rstrip() for line in text.split("\n"))
    return [line for line in lines if line.strip() and not line.startswith("nop")]


def show_program(text: str) -> bytes:
    """Print the program without its filler and the number of machine words; return the words."""
    print("program text (no-operation lines left out):")
    for line in program_lines(text):
        print("  " + line)
    words = Abi.compile(text)
    print(f"machine words: {len(words) // 8}")
    return words


def compile_and_show(k) -> tuple:
    """Run the kernel's passes (`stagerun`), print the waveform-memory layout (when the kernel plays from
    waveform memory), the program and its word count; return stagerun's (data, program text)."""
    data, text = stagerun(k)
    if isinstance(data, list):  # the waveform-memory route names its waveforms in their layout order
        print(f"waveform memory, in layout order: {data}")
    show_program(text)
    return data, text


def simulate_shots(k, period: int, shots: int, triggers: int | None = None) -> tuple[np.ndarray, list[list[int]]]:
    """Simulate the kernel against triggers `period` samples apart (`triggers` of them, `shots` by default),
    read the first `shots` periods and print their pulses; return the samples and, per shot, where its
    pulses start (in samples from its trigger)."""
    samples = k.simulator.play_with_trig(period, triggers or shots)[0:period * shots]
    runs = show_pulses(samples)
    starts = [[start - shot * period for start, _stop in runs if shot * period <= start < (shot + 1) * period]
              for shot in range(shots)]
    return samples, starts


def pulse_runs(samples: np.ndarray) -> list[tuple[int, int]]:
    """(first, last + 1) sample of every run of non-zero samples, in order."""
    active = np.flatnonzero(samples)
    if not len(active):
        return []
    breaks = np.flatnonzero(np.diff(active) > 1)
    starts = np.concatenate(([active[0]], active[breaks + 1]))
    stops = np.concatenate((active[breaks], [active[-1]])) + 1
    return [(int(a), int(b)) for a, b in zip(starts, stops)]


def show_pulses(samples: np.ndarray) -> list[tuple[int, int]]:
    """Print where the simulated output is not silent, in samples and in ns; return the runs."""
    runs = pulse_runs(samples)
    print(f"simulated samples: {len(samples)}, {len(runs)} pulses (non-zero runs)")
    for start, stop in runs:
        peak = float(np.abs(samples[start:stop]).max())
        print(f"  samples {start}-{stop} ({start / SAMPLES_PER_NS:.1f}-{stop / SAMPLES_PER_NS:.1f} ns), "
              f"peak {peak:.3f}")
    return runs


def save_plot(samples: np.ndarray, name: str, title: str) -> None:
    """Save the samples against time in ns as <name>.png when matplotlib is installed."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print(f"no plot: install matplotlib (pip install matplotlib) to save {name}.png")
        return
    fig, ax = plt.subplots(figsize=(9, 3))
    ax.plot(np.arange(len(samples)) / SAMPLES_PER_NS, samples)
    ax.set_xlabel("time (ns)")
    ax.set_ylabel("amplitude")
    ax.set_title(title)
    fig.tight_layout()
    fig.savefig(f"{name}.png")
    plt.close(fig)
    print(f"plot saved: {name}.png")
