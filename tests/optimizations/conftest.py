"""Fixtures of the optimiser tests (list builders live in opt_lists.py)."""
import numpy as np
import pytest

from velmora.orvix import _ir


@pytest.fixture
def arb():
    return _ir.IRArbWaveform("w", np.zeros(256))


@pytest.fixture
def ddr_play(kernel, arb):
    """A factory of waveform-memory plays of one waveform."""
    return lambda: _ir.IRPlayDDRImm(arb, kernel=kernel)
