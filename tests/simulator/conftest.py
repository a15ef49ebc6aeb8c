"""Fixtures of the timing simulator tests (the doubles live in sim_support.py)."""
import pytest

from velmora.orvix import _simulator

from sim_support import Program


@pytest.fixture
def prog(kernel):
    return Program(kernel)


@pytest.fixture
def simulate(kernel):
    """simulate(instructions) -> a WaveTimingSimulator of the kernel, reset and analysed as a parse leaves it."""

    def make(instructions, cls=_simulator.WaveTimingSimulator):
        kernel.instruction_list = list(instructions)
        sim = cls(kernel)
        sim.reset()
        sim.analyze()
        return sim

    return make
