"""Fixtures of the instruction-queue builder tests."""
import numpy as np
import pytest

from velmora.compiler import brisq as bq
from velmora.compiler import cmdforge as cf

from doubles import install_waveforms_standin


@pytest.fixture
def waveforms(monkeypatch):
    """The waveform package present: the stand-in patched into the builder's and the assembler's modules."""
    return install_waveforms_standin(monkeypatch, bq, cf)


@pytest.fixture
def chan():
    """A channel with one frame and one envelope, and their signal."""
    ch = bq.InsChannel([1e8], [np.full(64, 0.5)])
    ch.sig = ch.f_set[0] * ch.e_set[0]
    return ch
